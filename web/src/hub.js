// The signalling hub: signs hosts and cars in, pairs them by code and relays
// signalling messages between a car and its own host only.
//
// A host and a car each have at most one live connection; a newer one
// replaces the older, which is told so and closed. Maps hold only the live
// connections, so a replaced or revoked socket can no longer send or receive.

import WebSocket from 'ws';
import { checkHello, newNonce } from './host_auth.js';
import { log, short } from './log.js';

// A peer that stops reading gets cut off rather than buffering without end.
const MAX_BUFFERED_BYTES = 4 * 1024 * 1024;

// Every message is written as compact JSON; callers build objects with "type" first.
function send(ws, message) {
  if (ws.readyState !== WebSocket.OPEN) return;
  if (ws.bufferedAmount > MAX_BUFFERED_BYTES) {
    ws.terminate();
    return;
  }
  ws.send(JSON.stringify(message));
}

function fail(ws, message) {
  send(ws, { type: 'error', message });
  ws.close(1008, 'error');
}

// Calls `handle` with each text message parsed as an object with a string
// "type". Binary frames are ignored; anything else ends the connection.
function onMessages(ws, handle) {
  ws.on('message', (data, isBinary) => {
    if (isBinary || ws.readyState !== WebSocket.OPEN) return;
    let message;
    try {
      message = JSON.parse(data.toString('utf8'));
    } catch {
      return fail(ws, 'message is not JSON');
    }
    if (typeof message !== 'object' || message === null || Array.isArray(message) ||
        typeof message.type !== 'string') {
      return fail(ws, 'message is not an object with a "type"');
    }
    try {
      handle(message);
    } catch (err) {
      log('error', 'internal error', { error: JSON.stringify(String(err?.message ?? err)) });
      fail(ws, 'server error');
    }
  });
}

export class Hub {
  constructor({ store, codes, limiter, iceServers = null, codeTtlMs }) {
    this.store = store; // PairingStore
    this.codes = codes; // PairingCodes
    this.limiter = limiter; // AttemptLimiter for wrong pairing codes
    this.iceServers = iceServers;
    this.codeTtlSeconds = Math.round(codeTtlMs / 1000);
    this.hosts = new Map(); // host id -> signed-in host socket
    this.cars = new Map(); // car id -> signed-in car socket
  }

  acceptHost(ws) {
    const nonce = newNonce();
    let hostId = null;
    send(ws, { type: 'challenge', nonce });

    onMessages(ws, (m) => {
      if (hostId === null) {
        if (m.type !== 'hello') return fail(ws, 'sign in first');
        const reason = checkHello(nonce, m.host_id, m.signature);
        if (reason) {
          log('warn', 'host sign-in refused', { reason: JSON.stringify(reason) });
          return fail(ws, reason);
        }
        hostId = m.host_id;
        return this.#hostSignedIn(hostId, ws);
      }
      if (this.hosts.get(hostId) !== ws) return; // replaced, closing
      switch (m.type) {
        case 'pair_start': {
          const issued = this.codes.issue(hostId);
          if (issued.error) return fail(ws, issued.error);
          return send(ws, { type: 'pair_code', code: issued.code, expires_in: this.codeTtlSeconds });
        }
        case 'signal':
          if (typeof m.car_id !== 'string' || !('payload' in m)) {
            return fail(ws, 'signal needs "car_id" and "payload"');
          }
          // Only to this host's own cars, and only while they are connected.
          if (this.store.get(m.car_id)?.host_id !== hostId) return;
          // A host only answers cars it has stored: the pairing has been taken.
          this.store.markTaken(m.car_id);
          return this.#toCar(m.car_id, { type: 'signal', payload: m.payload });
        case 'revoke':
          if (typeof m.car_id !== 'string') return fail(ws, 'revoke needs "car_id"');
          return this.#revoke(hostId, m.car_id);
        case 'ping':
          return send(ws, { type: 'pong' });
        default:
          return fail(ws, 'unexpected message type');
      }
    });

    ws.on('close', () => {
      if (hostId === null || this.hosts.get(hostId) !== ws) return;
      this.hosts.delete(hostId);
      this.codes.endHost(hostId); // a code is only good while its host can be told of the car
      log('info', 'host offline', { host: short(hostId) });
      for (const carId of this.store.carsOf(hostId)) this.#toCar(carId, { type: 'host_offline' });
    });
  }

  acceptCar(ws, address) {
    let carId = null;

    onMessages(ws, (m) => {
      if (carId === null) {
        // A car page waiting for its code keeps its socket alive with pings.
        if (m.type === 'ping') send(ws, { type: 'pong' });
        else if (m.type === 'pair') carId = this.#pair(ws, address, m.code);
        else if (m.type === 'auth') carId = this.#auth(ws, m.car_token);
        else fail(ws, 'pair or authenticate first');
        return;
      }
      if (this.cars.get(carId) !== ws) return; // replaced or revoked, closing
      switch (m.type) {
        case 'signal': {
          if (!('payload' in m)) return fail(ws, 'signal needs "payload"');
          const hostWs = this.hosts.get(this.store.get(carId)?.host_id);
          if (!hostWs) return send(ws, { type: 'host_offline' });
          return send(hostWs, { type: 'signal', car_id: carId, payload: m.payload });
        }
        case 'ping':
          return send(ws, { type: 'pong' });
        default:
          return fail(ws, 'unexpected message type');
      }
    });

    ws.on('close', () => {
      if (carId === null || this.cars.get(carId) !== ws) return;
      this.cars.delete(carId);
      log('info', 'car offline', { car: short(carId) });
      this.#toHostOf(carId, { type: 'car_offline', car_id: carId });
    });
  }

  #hostSignedIn(hostId, ws) {
    const old = this.hosts.get(hostId);
    this.hosts.set(hostId, ws);
    if (old) fail(old, 'signed in from another connection');
    log('info', 'host signed in', { host: short(hostId) });

    send(ws, { type: 'ready' });
    if (this.iceServers) send(ws, { type: 'ice_servers', ice_servers: this.iceServers });
    // Sending "paired" does not mean the host stored the car: an agent killed
    // before it saved would shut the car out for good. So recent pairings are
    // announced again at every sign-in until the host has taken them.
    for (const carId of this.store.untakenCarsOf(hostId)) send(ws, { type: 'paired', car_id: carId });
    for (const carId of this.store.carsOf(hostId)) {
      if (!this.cars.has(carId)) continue;
      send(ws, { type: 'car_online', car_id: carId });
      this.#toCar(carId, { type: 'host_online' });
    }
  }

  // Returns the new car id, or null when the code is refused (the car may retry).
  #pair(ws, address, code) {
    if (this.limiter.blocked(address)) {
      send(ws, { type: 'error', message: 'too many attempts, try again in a minute' });
      return null;
    }
    const hostId = this.codes.redeem(code);
    if (hostId === null) {
      this.limiter.recordFailure(address);
      send(ws, { type: 'error', message: 'wrong or expired code' });
      return null;
    }
    const hostWs = this.hosts.get(hostId);
    let pairing;
    try {
      pairing = this.store.add(hostId);
    } catch (err) {
      // The car may try again with a new code once the file can be written.
      log('error', 'pairing not saved', { file: this.store.file, error: JSON.stringify(String(err?.message ?? err)) });
      send(ws, { type: 'error', message: 'the server could not save the pairing' });
      return null;
    }
    const { carId, token } = pairing;
    log('info', 'car paired', { car: short(carId), host: short(hostId) });
    if (hostWs) send(hostWs, { type: 'paired', car_id: carId });
    this.#iceServersTo(ws);
    send(ws, { type: 'paired', car_id: carId, car_token: token, host_online: hostWs !== undefined });
    this.#carOnline(carId, ws);
    return carId;
  }

  #auth(ws, token) {
    const carId = this.store.carForToken(token);
    if (carId === null) {
      fail(ws, 'unknown car token');
      return null;
    }
    const hostOnline = this.hosts.has(this.store.get(carId).host_id);
    this.#iceServersTo(ws);
    send(ws, { type: 'ready', car_id: carId, host_online: hostOnline });
    this.#carOnline(carId, ws);
    return carId;
  }

  // The host sees car_offline for a replaced connection before car_online for the new one.
  #carOnline(carId, ws) {
    const old = this.cars.get(carId);
    if (old) {
      this.cars.delete(carId);
      this.#toHostOf(carId, { type: 'car_offline', car_id: carId });
      fail(old, 'signed in from another connection');
    }
    this.cars.set(carId, ws);
    log('info', 'car online', { car: short(carId) });
    this.#toHostOf(carId, { type: 'car_online', car_id: carId });
  }

  // Ignored for a car of another host, so hosts cannot probe for car ids.
  #revoke(hostId, carId) {
    if (this.store.get(carId)?.host_id !== hostId) return;
    this.store.remove(carId);
    log('info', 'car revoked', { car: short(carId), host: short(hostId) });
    const carWs = this.cars.get(carId);
    if (!carWs) return;
    this.cars.delete(carId);
    this.#toHostOf(carId, { type: 'car_offline', car_id: carId }, hostId);
    fail(carWs, 'pairing revoked');
  }

  // Before "ready" or "paired", so the car's first offer already uses them: a
  // car behind a mobile operator's NAT needs STUN or TURN of its own to reach
  // the PC's relay.
  #iceServersTo(ws) {
    if (this.iceServers) send(ws, { type: 'ice_servers', ice_servers: this.iceServers });
  }

  #toCar(carId, message) {
    const ws = this.cars.get(carId);
    if (ws) send(ws, message);
  }

  #toHostOf(carId, message, hostId = this.store.get(carId)?.host_id) {
    const ws = this.hosts.get(hostId);
    if (ws) send(ws, message);
  }
}
