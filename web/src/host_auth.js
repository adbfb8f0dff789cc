// Host sign-in: the host id is its raw Ed25519 public key, and the host proves
// it holds the key by signing the challenge nonce.

import { createPublicKey, randomBytes, verify } from 'node:crypto';
import { decode, encode } from './base64url.js';

export function newNonce() {
  return encode(randomBytes(32));
}

// Returns null when the signature is good, else a short reason for the host.
export function checkHello(nonce, hostId, signature) {
  if (decode(hostId)?.length !== 32) return 'bad host id';
  const sig = decode(signature);
  if (sig?.length !== 64) return 'bad signature';
  try {
    const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: hostId }, format: 'jwk' });
    return verify(null, decode(nonce), key, sig) ? null : 'bad signature';
  } catch {
    return 'bad host id'; // bytes that are not a valid curve point
  }
}
