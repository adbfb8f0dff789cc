import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Client, newHostKey, signInHost, signNonce, startServer } from '../test_support/harness.js';

let server;
before(async () => (server = await startServer()));
after(() => server.stop());

describe('host sign-in', () => {
  test('challenge carries a fresh 32-byte nonce; a good signature gets ready', async () => {
    const nonces = [];
    for (let i = 0; i < 2; i++) {
      const host = await Client.open(server.ws('/ws/host'));
      const challenge = await host.next();
      assert.equal(challenge.type, 'challenge');
      assert.match(challenge.nonce, /^[A-Za-z0-9_-]{43}$/);
      assert.equal(Buffer.from(challenge.nonce, 'base64url').length, 32);
      nonces.push(challenge.nonce);
      const key = newHostKey();
      host.send({ type: 'hello', host_id: key.hostId, signature: signNonce(key, challenge.nonce) });
      assert.deepEqual(await host.next(), { type: 'ready' });
      host.send({ type: 'ping' });
      assert.deepEqual(await host.next(), { type: 'pong' });
      assert.deepEqual(host.raw, [`{"type":"challenge","nonce":"${challenge.nonce}"}`, '{"type":"ready"}', '{"type":"pong"}']);
      await host.close();
    }
    assert.notEqual(nonces[0], nonces[1]);
  });

  const key = newHostKey();
  const other = newHostKey();
  const refused = [
    ['signature of another nonce', () => ({ type: 'hello', host_id: key.hostId, signature: signNonce(key, 'AAAA') }), /bad signature/],
    ['signature by another key', (n) => ({ type: 'hello', host_id: key.hostId, signature: signNonce(other, n) }), /bad signature/],
    ['signature with padding', (n) => ({ type: 'hello', host_id: key.hostId, signature: signNonce(key, n) + '==' }), /bad signature/],
    ['host id with padding', (n) => ({ type: 'hello', host_id: key.hostId + '=', signature: signNonce(key, n) }), /bad host id/],
    ['host id too short', (n) => ({ type: 'hello', host_id: key.hostId.slice(1), signature: signNonce(key, n) }), /bad host id/],
    ['host id with a foreign character', (n) => ({ type: 'hello', host_id: '+' + key.hostId.slice(1), signature: signNonce(key, n) }), /bad host id/],
    ['fields missing', () => ({ type: 'hello' }), /bad host id/],
    // The identity point as key with an all-identity signature verifies any nonce in Node.
    ['a small-order key', () => ({ type: 'hello', host_id: 'AQ' + 'A'.repeat(41), signature: 'AQ' + 'A'.repeat(84) }), /bad host id/],
    ['another message first', () => ({ type: 'pair_start' }), /sign in first/],
    ['not JSON', () => '{"type":', /JSON/],
    ['not an object', () => '[1]', /type/],
  ];
  for (const [name, hello, message] of refused) {
    test(`refused: ${name}`, async () => {
      const host = await Client.open(server.ws('/ws/host'));
      const { nonce } = await host.next();
      host.send(hello(nonce));
      await host.expectErrorAndClose(message);
    });
  }
});

describe('signed-in host', () => {
  test('pair_start gets six digits valid for 300 seconds, a new code each time', async () => {
    const host = await signInHost(server);
    host.send({ type: 'pair_start' });
    host.send({ type: 'pair_start' });
    const [a, b] = [await host.next(), await host.next()];
    for (const reply of [a, b]) {
      assert.deepEqual(Object.keys(reply), ['type', 'code', 'expires_in']);
      assert.equal(reply.type, 'pair_code');
      assert.match(reply.code, /^\d{6}$/);
      assert.equal(reply.expires_in, 300);
    }
    assert.notEqual(a.code, b.code);
    await host.close();
  });

  test('binary frames are ignored', async () => {
    const host = await signInHost(server);
    host.ws.send(Buffer.from('{"type":"ping"}'), { binary: true });
    await host.nothing();
    host.send({ type: 'ping' });
    assert.deepEqual(await host.next(), { type: 'pong' });
    await host.close();
  });

  for (const [name, message] of [
    ['an unknown type', { type: 'dance' }],
    ['a second hello', { type: 'hello', host_id: 'x', signature: 'y' }],
    ['a signal without car id', { type: 'signal', payload: {} }],
    ['text that is not JSON', 'ping'],
  ]) {
    test(`${name} ends the connection with an error`, async () => {
      const host = await signInHost(server);
      host.send(message);
      await host.expectErrorAndClose();
    });
  }

  test('a new sign-in with the same key replaces the old connection', async () => {
    const first = await signInHost(server);
    const second = await signInHost(server, first.key);
    await first.expectErrorAndClose(/another connection/);
    second.send({ type: 'ping' });
    assert.deepEqual(await second.next(), { type: 'pong' });
    await second.close();
  });

  test('oversized messages end the connection', async () => {
    const host = await signInHost(server);
    host.send({ type: 'signal', car_id: 'x', payload: 'a'.repeat(300 * 1024) });
    assert.equal(await host.closed, 1009);
  });
});
