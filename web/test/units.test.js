import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { AttemptLimiter } from '../src/attempts.js';
import { decode } from '../src/base64url.js';
import { clientAddress, parseTrustedProxies } from '../src/client_address.js';
import { PairingCodes } from '../src/codes.js';
import { PairingStore } from '../src/pairings.js';
import { tempDir } from '../test_support/harness.js';

test('base64url decoding is strict', () => {
  const cases = [
    ['', []],
    ['AAAA', [0, 0, 0]],
    ['_-8', [0xff, 0xef]],
    ['AA', [0]],
    ['AA=', null], // padding
    ['AA==', null],
    ['AA+A', null], // standard alphabet
    ['AA/A', null],
    ['AA A', null],
    ['A', null], // a lone last character
    ['AB', null], // non-zero trailing bits
    [42, null],
  ];
  for (const [text, bytes] of cases) {
    assert.deepEqual(decode(text), bytes && Buffer.from(bytes), String(text));
  }
});

function clock() {
  const c = { t: 1_000_000, now: () => c.t };
  return c;
}

describe('pairing codes', () => {
  test('a code belongs to its host, works once and expires', () => {
    const time = clock();
    const codes = new PairingCodes({ ttlMs: 1000, now: time.now });
    const a = codes.issue('host-a');
    const b = codes.issue('host-b');
    assert.equal(codes.redeem(a), 'host-a');
    assert.equal(codes.redeem(a), null);
    time.t += 999;
    const c = codes.issue('host-a');
    time.t += 1;
    assert.equal(codes.redeem(b), null);
    assert.equal(codes.redeem(c), 'host-a');
    assert.equal(codes.redeem(123456), null);
  });

  test('a host keeps only its five newest codes; other hosts are untouched', () => {
    const codes = new PairingCodes();
    const other = codes.issue('host-b');
    const mine = Array.from({ length: 7 }, () => codes.issue('host-a'));
    assert.deepEqual(mine.map((c) => codes.redeem(c)), [null, null, 'host-a', 'host-a', 'host-a', 'host-a', 'host-a']);
    assert.equal(codes.redeem(other), 'host-b');
  });
});

test('wrong attempts are limited per address over a sliding minute', () => {
  const time = clock();
  const limiter = new AttemptLimiter({ now: time.now });
  for (let i = 0; i < 5; i++) {
    assert.equal(limiter.blocked('a'), false);
    limiter.recordFailure('a');
    time.t += 10_000;
  }
  assert.equal(limiter.blocked('a'), true);
  assert.equal(limiter.blocked('b'), false);
  time.t += 10_000; // the first failure is now a minute old
  assert.equal(limiter.blocked('a'), false);
  limiter.recordFailure('a');
  assert.equal(limiter.blocked('a'), true);
});

describe('pairing store', () => {
  test('reloads what it saved and finds cars by token', () => {
    const file = join(tempDir(), 'p.json');
    const store = new PairingStore(file);
    const one = store.add('host-a', true);
    const two = store.add('host-a', false);
    store.add('host-b', true);
    store.remove(store.carsOf('host-b')[0]);

    const loaded = new PairingStore(file);
    assert.equal(loaded.carForToken(one.token), one.carId);
    assert.equal(loaded.carForToken(two.token), two.carId);
    assert.equal(loaded.carForToken(one.token + 'x'), null);
    assert.deepEqual(loaded.carsOf('host-a').sort(), [one.carId, two.carId].sort());
    assert.deepEqual(loaded.carsOf('host-b'), []);
    assert.deepEqual(loaded.unnotifiedCarsOf('host-a'), [two.carId]);
  });

  test('refuses a file that is not a pairings file', () => {
    const file = join(tempDir(), 'p.json');
    for (const text of ['', '[]', '{"cars":{"x":{"host_id":1}}}']) {
      writeFileSync(file, text);
      assert.throws(() => new PairingStore(file));
    }
  });

  test('a pairing that cannot be saved is not kept', () => {
    const dir = tempDir();
    const store = new PairingStore(join(dir, 'sub', 'p.json'));
    writeFileSync(join(dir, 'sub'), ''); // the folder cannot be made now
    assert.throws(() => store.add('host-a', true));
    assert.deepEqual(store.carsOf('host-a'), []);
  });
});

test('the client address is the proxy\'s last X-Forwarded-For entry, only from a trusted proxy', () => {
  const trusted = parseTrustedProxies('127.0.0.1,::1');
  const cases = [
    // peer, X-Forwarded-For, trusted proxies, address counted
    ['203.0.113.5', '198.51.100.7', new Set(), '203.0.113.5'], // off by default
    ['203.0.113.5', '198.51.100.7', trusted, '203.0.113.5'], // not from the proxy
    ['127.0.0.1', '198.51.100.7', trusted, '198.51.100.7'],
    ['::ffff:127.0.0.1', '10.0.0.1, 198.51.100.7', trusted, '198.51.100.7'], // the client's own entry is not believed
    ['::1', '2001:db8::1', trusted, '2001:db8::1'],
    ['127.0.0.1', ['10.0.0.1', '198.51.100.7'], trusted, '198.51.100.7'], // the header given twice
    ['127.0.0.1', undefined, trusted, '127.0.0.1'],
    ['127.0.0.1', 'garbage', trusted, '127.0.0.1'],
  ];
  for (const [peer, header, proxies, expected] of cases) {
    const req = { socket: { remoteAddress: peer }, headers: header === undefined ? {} : { 'x-forwarded-for': header } };
    assert.equal(clientAddress(req, proxies), expected, `${peer} ${header}`);
  }
  assert.throws(() => parseTrustedProxies('127.0.0.1,'), /--trust-proxy/);
});
