// Pairing codes: six random digits, single use, valid for a limited time and
// unique among the codes that are still live.

import { randomInt } from 'node:crypto';

// A host that keeps asking for codes only keeps its newest few, so it cannot
// fill the code space (which would also make guessing easier).
const MAX_LIVE_PER_HOST = 5;

export class PairingCodes {
  constructor({ ttlMs = 5 * 60_000, now = Date.now } = {}) {
    this.ttlMs = ttlMs;
    this.now = now;
    this.codes = new Map(); // code -> { hostId, expiresAt }, oldest first
  }

  // Makes a new code for the host.
  issue(hostId) {
    this.#dropExpired();
    const own = [...this.codes].filter(([, entry]) => entry.hostId === hostId);
    for (const [code] of own.slice(0, Math.max(0, own.length - MAX_LIVE_PER_HOST + 1))) {
      this.codes.delete(code);
    }
    let code;
    do code = String(randomInt(1_000_000)).padStart(6, '0');
    while (this.codes.has(code));
    this.codes.set(code, { hostId, expiresAt: this.now() + this.ttlMs });
    return code;
  }

  // Uses up the code; returns its host id, or null for an unknown, expired or used code.
  redeem(code) {
    this.#dropExpired();
    const entry = typeof code === 'string' ? this.codes.get(code) : undefined;
    if (!entry) return null;
    this.codes.delete(code);
    return entry.hostId;
  }

  #dropExpired() {
    const now = this.now();
    for (const [code, entry] of this.codes) if (entry.expiresAt <= now) this.codes.delete(code);
  }
}
