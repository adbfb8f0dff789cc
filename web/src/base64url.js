// URL-safe base64 without padding, decoded strictly: Buffer.from() silently
// skips foreign characters and ignores stray bits, which would let several
// spellings of one key or signature through.

const ALPHABET = /^[A-Za-z0-9_-]*$/;

export function encode(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

// Returns the bytes, or null when `text` is not canonical unpadded base64url.
export function decode(text) {
  if (typeof text !== 'string' || !ALPHABET.test(text) || text.length % 4 === 1) return null;
  const bytes = Buffer.from(text, 'base64url');
  // Re-encoding catches non-zero trailing bits in the last character.
  return bytes.toString('base64url') === text ? bytes : null;
}
