// The paired cars, kept in one JSON file that is rewritten whole on every
// change. Only a SHA-256 of each car's token is stored, so the file alone
// cannot be used to sign in as a car.
//
// File form:
//   {"cars":{"<car id>":{"host_id":"...","token_sha256":"<hex>",
//                        "paired_at":"<ISO time>","host_notified":true}}}

import { createHash, randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from 'node:fs';
import { dirname } from 'node:path';
import { makeFolder } from './data_folder.js';

const hashToken = (token) => createHash('sha256').update(token).digest('hex');

export class PairingStore {
  // Throws when the file exists but cannot be read or is not ours: starting
  // with an empty list would overwrite every pairing on the next save.
  constructor(file) {
    this.file = file;
    this.cars = new Map(); // car id -> record
    this.byToken = new Map(); // token hash -> car id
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
      this.#index(carId, record);
    }
  }

  // Pairs a new car with the host; returns its id and its token (shown once).
  // `hostNotified` says whether the host has been told (see markNotified).
  add(hostId, hostNotified) {
    let carId;
    do carId = randomBytes(12).toString('base64url');
    while (this.cars.has(carId));
    const token = randomBytes(32).toString('base64url');
    const record = {
      host_id: hostId,
      token_sha256: hashToken(token),
      paired_at: new Date().toISOString(),
      host_notified: hostNotified,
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

  // Cars paired while their host was offline; the host learns of them at its next sign-in.
  unnotifiedCarsOf(hostId) {
    return this.carsOf(hostId).filter((carId) => !this.cars.get(carId).host_notified);
  }

  markNotified(carId) {
    const record = this.cars.get(carId);
    if (record && !record.host_notified) {
      record.host_notified = true;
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
    const temp = `${this.file}.${process.pid}.tmp`;
    const fd = openSync(temp, 'w', 0o600);
    try {
      writeSync(fd, text);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    renameSync(temp, this.file);
  }
}
