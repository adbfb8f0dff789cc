// The paired cars, kept in one JSON file that is rewritten whole on every
// change. Only a SHA-256 of each car's token is stored, so the file alone
// cannot be used to sign in as a car.
//
// File form:
//   {"cars":{"<car id>":{"host_id":"...","token_sha256":"<hex>",
//                        "paired_at":"<ISO time>","taken_by_host":true}}}
//
// "taken_by_host" turns true once the host has evidently stored the car: it
// sent a signal to it, which a host only does for cars in its allow-list.
// Until then the pairing is announced to the host at each of its sign-ins, for
// RECENT_MS after pairing (files of older versions say "host_notified"; such
// a record counts as taken once it was notified).

import { createHash, randomBytes } from 'node:crypto';
import {
  closeSync,
  fsyncSync,
  openSync,
  readFileSync,
  readdirSync,
  renameSync,
  unlinkSync,
  writeSync,
} from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { makeFolder } from './data_folder.js';

const hashToken = (token) => createHash('sha256').update(token).digest('hex');

export const RECENT_MS = 30 * 24 * 3600_000;

// Temporaries are "<file>.<random hex>.tmp": never the file's own name, and
// recognisable as ours when a crash left one behind.
const temporaryOf = (file) => `${file}.${randomBytes(8).toString('hex')}.tmp`;

function removeStaleTemporaries(file) {
  const name = basename(file);
  let entries;
  try {
    entries = readdirSync(dirname(file));
  } catch {
    return; // no folder yet, nothing left behind
  }
  for (const entry of entries) {
    if (!entry.startsWith(`${name}.`) || !/^\.(?:\d+|[0-9a-f]{16})\.tmp$/.test(entry.slice(name.length))) continue;
    try {
      unlinkSync(join(dirname(file), entry));
    } catch {
      // tried again at the next start
    }
  }
}

export class PairingStore {
  // Throws when the file exists but cannot be read or is not ours: starting
  // with an empty list would overwrite every pairing on the next save.
  constructor(file, { now = Date.now } = {}) {
    this.file = file;
    this.now = now;
    this.cars = new Map(); // car id -> record
    this.byToken = new Map(); // token hash -> car id
    removeStaleTemporaries(file); // left by a crash between writing and renaming
    let text;
    try {
      text = readFileSync(file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw err;
    }
    const data = JSON.parse(text);
    if (typeof data?.cars !== 'object' || data.cars === null) throw new Error('no "cars" object');
    for (const [carId, record] of Object.entries(data.cars)) {
      if (typeof record?.host_id !== 'string' || typeof record.token_sha256 !== 'string') {
        throw new Error(`bad record for car ${carId}`);
      }
      const { host_notified: notified, ...rest } = record;
      this.#index(carId, { ...rest, taken_by_host: rest.taken_by_host ?? notified ?? true });
    }
  }

  // Pairs a new car with the host; returns its id and its token (shown once).
  add(hostId) {
    let carId;
    do carId = randomBytes(12).toString('base64url');
    while (this.cars.has(carId));
    const token = randomBytes(32).toString('base64url');
    const record = {
      host_id: hostId,
      token_sha256: hashToken(token),
      paired_at: new Date(this.now()).toISOString(),
      taken_by_host: false,
    };
    this.#index(carId, record);
    try {
      this.#save();
    } catch (err) {
      // A pairing that is not on disk would vanish at the next restart.
      this.cars.delete(carId);
      this.byToken.delete(record.token_sha256);
      throw err;
    }
    return { carId, token };
  }

  get(carId) {
    return this.cars.get(carId);
  }

  // Returns the car id the token belongs to, or null.
  carForToken(token) {
    return typeof token === 'string' ? (this.byToken.get(hashToken(token)) ?? null) : null;
  }

  carsOf(hostId) {
    return [...this.cars].filter(([, r]) => r.host_id === hostId).map(([carId]) => carId);
  }

  // Recent pairings the host has not evidently taken yet; announced again at its sign-in.
  untakenCarsOf(hostId) {
    const since = this.now() - RECENT_MS;
    return this.carsOf(hostId).filter((carId) => {
      const record = this.cars.get(carId);
      return !record.taken_by_host && Date.parse(record.paired_at) > since;
    });
  }

  markTaken(carId) {
    const record = this.cars.get(carId);
    if (record && !record.taken_by_host) {
      record.taken_by_host = true;
      this.#save();
    }
  }

  remove(carId) {
    const record = this.cars.get(carId);
    if (!record) return;
    this.cars.delete(carId);
    this.byToken.delete(record.token_sha256);
    this.#save();
  }

  #index(carId, record) {
    this.cars.set(carId, record);
    this.byToken.set(record.token_sha256, carId);
  }

  // Temporary file in the same folder, flushed, then renamed over the old
  // one, so a crash leaves either the old or the new list, never half a file.
  #save() {
    makeFolder(dirname(this.file));
    const text = JSON.stringify({ cars: Object.fromEntries(this.cars) }, null, 2) + '\n';
    const temp = temporaryOf(this.file);
    // 'wx': a fresh file of our own, never an existing one or what a link points to.
    const fd = openSync(temp, 'wx', 0o600);
    try {
      try {
        writeSync(fd, text);
        fsyncSync(fd);
      } finally {
        closeSync(fd);
      }
      renameSync(temp, this.file);
    } catch (err) {
      try {
        unlinkSync(temp);
      } catch {
        // already renamed or gone
      }
      throw err;
    }
  }
}
