// The address a car connects from, as the limit on wrong pairing codes counts
// it. Behind a reverse proxy every connection comes from the proxy; with the
// proxy's address listed as trusted, the address it passes on in
// X-Forwarded-For is used instead.

import { isIP } from 'node:net';

// "::ffff:127.0.0.1", as a dual-stack socket reports an IPv4 peer, is 127.0.0.1.
const plain = (address) => String(address ?? '').replace(/^::ffff:(?=\d+\.\d+\.\d+\.\d+$)/i, '');

// Reads a comma-separated list of proxy addresses; throws on anything else.
export function parseTrustedProxies(text) {
  const list = text.split(',').map((entry) => entry.trim());
  for (const entry of list) {
    if (!isIP(entry)) throw new Error(`--trust-proxy takes IP addresses separated by commas, not "${entry}"`);
  }
  return new Set(list.map(plain));
}

// The client's address for a request `req` (an http.IncomingMessage). Only a
// connection from a trusted proxy has its X-Forwarded-For read, and only the
// last entry of it: the one that proxy added. Earlier entries come from the
// client and could say anything.
export function clientAddress(req, trustedProxies = new Set()) {
  const peer = plain(req.socket.remoteAddress);
  if (!trustedProxies.has(peer)) return peer;
  const header = req.headers['x-forwarded-for'];
  const last = (Array.isArray(header) ? header.join(',') : (header ?? '')).split(',').at(-1).trim();
  return isIP(plain(last)) ? plain(last) : peer;
}
