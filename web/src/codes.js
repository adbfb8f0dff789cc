// Pairing codes: six random digits, single use, valid for a limited time and
// unique among the codes that are still live.
//
// A host has at most one live code (a new request replaces the old one) and
// loses it when it disconnects, so every live code stands for a signed-in
// host. The total is capped far below the million possible codes, so that
// issuing always finds a free code quickly and a mistyped code is unlikely to
// be someone else's. Requests are rate-limited per host.

import { randomInt } from 'node:crypto';

const CODE_SPACE = 1_000_000;
export const MAX_LIVE_CODES = 10_000;

export class PairingCodes {
  constructor({
    ttlMs = 5 * 60_000,
    now = Date.now,
    maxLive = MAX_LIVE_CODES,
    maxRequestsPerHost = 10,
    requestWindowMs = 60_000,
  } = {}) {
    this.ttlMs = ttlMs;
    this.now = now;
    this.maxLive = maxLive;
    this.maxRequestsPerHost = maxRequestsPerHost;
    this.requestWindowMs = requestWindowMs;
    this.codes = new Map(); // code -> { hostId, expiresAt }, in order of issue (so of expiry)
    this.byHost = new Map(); // host id -> its live code
    this.requests = new Map(); // host id -> number of its requests in the window
    this.requestLog = []; // { at, hostId } of the requests in the window, oldest first
    this.requestLogStart = 0;
  }

  // Makes a new code for the host, ending its earlier one. Returns { code } or
  // { error } with a reason for the host when it asks too often or the store is full.
  issue(hostId) {
    this.#dropExpired();
    this.#forgetOldRequests();
    const now = this.now();
    const recent = this.requests.get(hostId) ?? 0;
    if (recent >= this.maxRequestsPerHost) {
      return { error: 'too many pairing requests, try again in a minute' };
    }
    this.requests.set(hostId, recent + 1);
    this.requestLog.push({ at: now, hostId });

    this.endHost(hostId);
    if (this.codes.size >= this.maxLive) return { error: 'no pairing code free, try again later' };
    let code;
    do code = String(randomInt(CODE_SPACE)).padStart(6, '0');
    while (this.codes.has(code));
    this.codes.set(code, { hostId, expiresAt: now + this.ttlMs });
    this.byHost.set(hostId, code);
    return { code };
  }

  // Uses up the code; returns its host id, or null for an unknown, expired or used code.
  redeem(code) {
    this.#dropExpired();
    const entry = typeof code === 'string' ? this.codes.get(code) : undefined;
    if (!entry) return null;
    this.#delete(code);
    return entry.hostId;
  }

  // Ends the host's live code (when it disconnects, or before it gets a new one).
  endHost(hostId) {
    const code = this.byHost.get(hostId);
    if (code !== undefined) this.#delete(code);
  }

  get liveCount() {
    this.#dropExpired();
    return this.codes.size;
  }

  #delete(code) {
    const entry = this.codes.get(code);
    if (!entry) return;
    this.codes.delete(code);
    if (this.byHost.get(entry.hostId) === code) this.byHost.delete(entry.hostId);
  }

  // Requests leave the window oldest first; the log is compacted now and then
  // rather than shifted, so forgetting costs nothing per live request.
  #forgetOldRequests() {
    const since = this.now() - this.requestWindowMs;
    const log = this.requestLog;
    while (this.requestLogStart < log.length && log[this.requestLogStart].at <= since) {
      const { hostId } = log[this.requestLogStart++];
      const left = this.requests.get(hostId) - 1;
      if (left > 0) this.requests.set(hostId, left);
      else this.requests.delete(hostId);
    }
    if (this.requestLogStart > 1024 && this.requestLogStart * 2 > log.length) {
      this.requestLog = log.slice(this.requestLogStart);
      this.requestLogStart = 0;
    }
  }

  // Codes are kept in order of issue and all live equally long, so the expired
  // ones are at the front: this stops at the first live code.
  #dropExpired() {
    const now = this.now();
    for (const [code, entry] of this.codes) {
      if (entry.expiresAt > now) break;
      this.#delete(code);
    }
  }
}
