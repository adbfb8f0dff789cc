// The publisher's signature of the update feed. The agent takes a feed only when
// <feed>.sig beside it holds an Ed25519 signature of the feed's exact bytes under the key the
// program was built with (VANTAGLIDE_UPDATE_PUBLIC_KEY in cmake/deployment.cmake).
//
//   node tools/sign-update-feed.mjs keygen <secret key file>   (once: prints the public key)
//   node tools/sign-update-feed.mjs sign <secret key file> <feed.json>   (writes feed.json.sig)
//   node tools/sign-update-feed.mjs public <secret key file>   (prints the public key again)
//
// The secret key file is PKCS#8 PEM, readable by its owner only; keep it off the repository
// and off the download server.
import { createPrivateKey, createPublicKey, generateKeyPairSync, sign } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

// The public key as the program takes it: the raw 32 bytes, URL-safe base64 without padding.
export function publicKeyText(secretKey) {
  return createPublicKey(secretKey).export({ format: 'jwk' }).x;
}

// The signature of exactly these bytes, URL-safe base64 without padding.
export function signFeed(feedBytes, secretKey) {
  return sign(null, feedBytes, secretKey).toString('base64url');
}

function readSecretKey(file) {
  const key = createPrivateKey(readFileSync(file));
  if (key.asymmetricKeyType !== 'ed25519') throw new Error(`${file} is not an Ed25519 key`);
  return key;
}

function main([command, keyFile, feedFile]) {
  if (command === 'keygen' && keyFile) {
    const { privateKey } = generateKeyPairSync('ed25519');
    // 'wx': never overwrite a key that releases were signed with.
    writeFileSync(keyFile, privateKey.export({ format: 'pem', type: 'pkcs8' }),
      { mode: 0o600, flag: 'wx' });
    console.log(publicKeyText(privateKey));
  } else if (command === 'public' && keyFile) {
    console.log(publicKeyText(readSecretKey(keyFile)));
  } else if (command === 'sign' && keyFile && feedFile) {
    const signature = signFeed(readFileSync(feedFile), readSecretKey(keyFile));
    writeFileSync(`${feedFile}.sig`, `${signature}\n`);
    console.log(`wrote ${feedFile}.sig`);
  } else {
    console.error('usage: sign-update-feed.mjs keygen <key> | public <key> | sign <key> <feed.json>');
    process.exitCode = 2;
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(`error: ${e.message}`);
    process.exitCode = 2;
  }
}
