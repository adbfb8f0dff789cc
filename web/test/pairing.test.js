import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Client, authCar, pairCar, pairCode, signInHost, startServer } from '../test_support/harness.js';

let server;
before(async () => (server = await startServer()));
after(() => server.stop());

async function tryCode(code, car) {
  car ??= await Client.open(server.ws('/ws/car'));
  car.send({ type: 'pair', code });
  return { car, reply: await car.next() };
}

test('a car pairs with a code: the host learns the car, the car gets its token', async () => {
  const host = await signInHost(server);
  const code = await pairCode(host);
  const { car, reply } = await tryCode(code);

  assert.deepEqual(Object.keys(reply), ['type', 'car_id', 'car_token', 'host_online']);
  assert.equal(reply.type, 'paired');
  assert.match(reply.car_id, /^[A-Za-z0-9_-]{16}$/);
  assert.equal(Buffer.from(reply.car_token, 'base64url').length, 32);
  assert.equal(reply.host_online, true);
  assert.deepEqual(await host.next(), { type: 'paired', car_id: reply.car_id });
  assert.deepEqual(await host.next(), { type: 'car_online', car_id: reply.car_id });

  // Only a hash of the token is kept.
  const stored = readFileSync(server.dataFile, 'utf8');
  assert.ok(!stored.includes(reply.car_token));
  const record = JSON.parse(stored).cars[reply.car_id];
  assert.equal(record.host_id, host.key.hostId);
  assert.equal(record.token_sha256, createHash('sha256').update(reply.car_token).digest('hex'));

  // The log names the car by the start of its id and never shows the token.
  await server.waitForLog(new RegExp(`Z INFO car paired car=${reply.car_id.slice(0, 8)} host=`));
  assert.ok(!server.logs.join('\n').includes(reply.car_token));

  // The pairing connection is already signed in as the car.
  car.send({ type: 'signal', payload: { kind: 'keyframe' } });
  assert.deepEqual(await host.next(), { type: 'signal', car_id: reply.car_id, payload: { kind: 'keyframe' } });
  await Promise.all([car.close(), host.close()]);
});

test('a code works once; a refused code leaves the connection open for another try', async () => {
  const host = await signInHost(server);
  const code = await pairCode(host);
  // A car page waiting for its code pings, and stays connected.
  const waiting = await Client.open(server.ws('/ws/car'));
  waiting.send({ type: 'ping' });
  assert.deepEqual(await waiting.next(), { type: 'pong' });
  const first = await tryCode(code, waiting);
  assert.equal(first.reply.type, 'paired');
  assert.equal((await host.next()).type, 'paired');
  assert.equal((await host.next()).type, 'car_online');

  const { car, reply } = await tryCode(code);
  assert.deepEqual(reply, { type: 'error', message: 'wrong or expired code' });
  const retry = await tryCode(await pairCode(host), car);
  assert.equal(retry.reply.type, 'paired');
  await Promise.all([first.car.close(), car.close(), host.close()]);
});

test('codes expire', async () => {
  const shortLived = await startServer({ args: ['--code-ttl-ms', '150'] });
  try {
    const host = await signInHost(shortLived);
    const code = await pairCode(host);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const car = await Client.open(shortLived.ws('/ws/car'));
    car.send({ type: 'pair', code });
    assert.deepEqual(await car.next(), { type: 'error', message: 'wrong or expired code' });
  } finally {
    await shortLived.stop();
  }
});

test('after five wrong codes in a minute, even a right code is refused unchecked', async () => {
  const fresh = await startServer(); // its own count of attempts for 127.0.0.1
  try {
    const host = await signInHost(fresh);
    const code = await pairCode(host);
    const wrong = code === '000000' ? '000001' : '000000';
    const car = await Client.open(fresh.ws('/ws/car'));
    for (let i = 0; i < 5; i++) {
      car.send({ type: 'pair', code: wrong });
      assert.deepEqual(await car.next(), { type: 'error', message: 'wrong or expired code' });
    }
    car.send({ type: 'pair', code });
    assert.deepEqual(await car.next(), { type: 'error', message: 'too many attempts, try again in a minute' });
    // A new connection from the same address is limited as well.
    const other = await Client.open(fresh.ws('/ws/car'));
    other.send({ type: 'pair', code });
    assert.equal((await other.next()).message, 'too many attempts, try again in a minute');
    await host.nothing(); // no "paired"
  } finally {
    await fresh.stop();
  }
});

test('a car signs in with its token; an unknown token or a signal first is refused', async () => {
  const host = await signInHost(server);
  const paired = await pairCar(server, host);
  await paired.close();
  assert.deepEqual(await host.next(), { type: 'car_offline', car_id: paired.carId });

  const { car, ready } = await authCar(server, paired.token);
  assert.deepEqual(ready, { type: 'ready', car_id: paired.carId, host_online: true });
  assert.deepEqual(await host.next(), { type: 'car_online', car_id: paired.carId });

  for (const first of [{ type: 'auth', car_token: paired.token.slice(1) + 'A' }, { type: 'auth' },
    { type: 'signal', payload: {} }]) {
    const stranger = await Client.open(server.ws('/ws/car'));
    stranger.send(first);
    await stranger.expectErrorAndClose();
  }
  await Promise.all([car.close(), host.close()]);
});

// A host agent killed after "paired" but before it saved the car would shut the car out for
// good: the pairing is announced again at every sign-in until the host signals to the car.
test('a pairing is announced again at each sign-in until the host has taken it', async () => {
  const host = await signInHost(server);
  const car = await pairCar(server, host);
  await host.close(); // as if killed before saving

  const back = await signInHost(server, host.key);
  assert.deepEqual(await back.next(), { type: 'paired', car_id: car.carId });
  assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
  assert.deepEqual(await car.next(), { type: 'host_offline' });
  assert.deepEqual(await car.next(), { type: 'host_online' });
  // Answering the car shows the host has it.
  back.send({ type: 'signal', car_id: car.carId, payload: { kind: 'answer', sdp: 'v=0' } });
  assert.deepEqual(await car.next(), { type: 'signal', payload: { kind: 'answer', sdp: 'v=0' } });
  await back.close();

  const again = await signInHost(server, host.key);
  assert.deepEqual(await again.next(), { type: 'car_online', car_id: car.carId });
  await again.nothing();
  await Promise.all([car.close(), again.close()]);
});

test('a host that disconnects takes its code with it', async () => {
  const host = await signInHost(server);
  const code = await pairCode(host);
  await host.close();
  await server.waitForLog(/host offline/);
  const { car, reply } = await tryCode(code);
  assert.deepEqual(reply, { type: 'error', message: 'wrong or expired code' });
  await car.close();
});
