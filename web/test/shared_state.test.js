// Several instances sharing one real Redis: pairing across instances, the
// relay between them, a killed instance, and Redis itself going away.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client, WEB_DIR, authCar, pairCar, pairCode, signInHost, signNonce, startServer } from '../test_support/harness.js';
import { startRedis } from '../test_support/redis.js';

const LEASE_MS = 600;
const UNREACHABLE = { type: 'error', message: 'the server cannot reach its database, try again in a moment' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function instance(redis, args = []) {
  return startServer({ args: ['--redis', redis.url, '--presence-lease-ms', String(LEASE_MS), ...args] });
}

// Pairs a car on `carSide` with a host on `hostSide`; consumes the host's "paired" and "car_online".
async function pairAcross(hostSide, host, carSide) {
  const car = await Client.open(carSide.ws('/ws/car'));
  car.send({ type: 'pair', code: await pairCode(host) });
  const paired = await car.next();
  assert.equal(paired.type, 'paired', JSON.stringify(paired));
  assert.equal(paired.host_online, true);
  assert.deepEqual(await host.next(), { type: 'paired', car_id: paired.car_id });
  assert.deepEqual(await host.next(), { type: 'car_online', car_id: paired.car_id });
  car.carId = paired.car_id;
  car.token = paired.car_token;
  return car;
}

async function tryCode(server, code, car) {
  car ??= await Client.open(server.ws('/ws/car'));
  car.send({ type: 'pair', code });
  return { car, reply: await car.next() };
}

describe('two instances on one Redis', () => {
  let redis;
  let a;
  let b;
  before(async () => {
    redis = await startRedis();
    [a, b] = await Promise.all([instance(redis), instance(redis)]);
  });
  after(async () => {
    await Promise.all([a.stop(), b.stop()]);
    await redis.stop();
  });

  test('a code issued on A pairs on B; offer, answer and candidates cross both ways in order', async () => {
    const host = await signInHost(a);
    const car = await pairAcross(a, host, b);
    const offers = [{ kind: 'viewport', w: 1280, h: 720 }, { kind: 'offer', sdp: 'v=0\r\n…ü' },
      ...Array.from({ length: 20 }, (_, i) => ({ kind: 'ice', candidate: `c${i}` })), null];
    for (const payload of offers) car.send({ type: 'signal', payload });
    for (const payload of offers) assert.deepEqual(await host.next(), { type: 'signal', car_id: car.carId, payload });
    assert.ok(host.raw.at(-1).startsWith(`{"type":"signal","car_id":"${car.carId}","payload":`));
    const answers = [{ kind: 'answer', sdp: 'v=0 a' }, { kind: 'ice', candidate: 'h1' }, { kind: 'ice', candidate: null }];
    for (const payload of answers) host.send({ type: 'signal', car_id: car.carId, payload });
    for (const payload of answers) assert.deepEqual(await car.next(), { type: 'signal', payload });

    // Redis holds the file's record: the token only as its hash, and the answer marked the pairing taken.
    const client = redis.client();
    try {
      const record = await client.hgetall(`vg:car:${car.carId}`);
      assert.deepEqual(Object.keys(record).sort(), ['host_id', 'paired_at', 'taken_by_host', 'token_sha256']);
      assert.equal(record.host_id, host.key.hostId);
      assert.equal(record.taken_by_host, 'true');
      const dump = [];
      for (const key of await client.keys('*')) dump.push(key, JSON.stringify(await client.dump(key)));
      assert.ok(!dump.join('\n').includes(car.token));
    } finally {
      client.disconnect();
    }
    assert.ok(![...a.logs, ...b.logs].join('\n').includes(car.token));

    // Each side hears of the other going, across instances.
    await host.close();
    assert.deepEqual(await car.next(), { type: 'host_offline' });
    car.send({ type: 'signal', payload: { kind: 'keyframe' } });
    assert.deepEqual(await car.next(), { type: 'host_offline' });
    const back = await signInHost(b, host.key); // taken: not announced again
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
    assert.deepEqual(await car.next(), { type: 'host_online' });
    await car.close();
    assert.deepEqual(await back.next(), { type: 'car_offline', car_id: car.carId });
    const { car: again, ready } = await authCar(a, car.token);
    assert.deepEqual(ready, { type: 'ready', car_id: car.carId, host_online: true });
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
    await Promise.all([again.close(), back.close()]);
  });

  test('a pairing the host has not taken is announced again at its sign-in on any instance', async () => {
    const host = await signInHost(a);
    const car = await pairAcross(a, host, a);
    await host.close();
    const back = await signInHost(b, host.key);
    assert.deepEqual(await back.next(), { type: 'paired', car_id: car.carId });
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
    back.send({ type: 'signal', car_id: car.carId, payload: { kind: 'answer' } });
    await back.close();
    const third = await signInHost(a, host.key);
    assert.deepEqual(await third.next(), { type: 'car_online', car_id: car.carId });
    await third.nothing();
    await Promise.all([car.close(), third.close()]);
  });

  test('codes are shared: one live code per host, used once, gone with its host', async () => {
    const host = await signInHost(a);
    const first = await pairCode(host);
    const second = await pairCode(host);
    assert.deepEqual((await tryCode(b, first)).reply, { type: 'error', message: 'wrong or expired code' });
    const { car, reply } = await tryCode(b, second);
    assert.equal(reply.type, 'paired');
    await host.next();
    await host.next();
    assert.deepEqual((await tryCode(a, second)).reply, { type: 'error', message: 'wrong or expired code' });

    const third = await pairCode(host);
    await host.close();
    await a.waitForLog(/host offline/);
    assert.deepEqual((await tryCode(b, third)).reply, { type: 'error', message: 'wrong or expired code' });
    await car.close();
  });

  test('the per-host request limit is counted across instances', async () => {
    const host = await signInHost(a);
    for (let i = 0; i < 6; i++) await pairCode(host);
    await host.close();
    const back = await signInHost(b, host.key);
    for (let i = 0; i < 4; i++) await pairCode(back);
    back.send({ type: 'pair_start' });
    await back.expectErrorAndClose(/^too many pairing requests, try again in a minute$/);
  });

  test('a car id that is not ours reaches no record, whatever it spells', async () => {
    const host = await signInHost(a);
    const car = await pairAcross(a, host, b);
    for (const carId of [`${car.carId}:x`, '*', `../${car.carId}`, car.carId.slice(1), '']) {
      host.send({ type: 'signal', car_id: carId, payload: 'probe' });
      host.send({ type: 'revoke', car_id: carId });
    }
    host.send({ type: 'ping' });
    assert.deepEqual(await host.next(), { type: 'pong' });
    await car.nothing();
    await Promise.all([car.close(), host.close()]);
  });

  test('a sign-in on another instance replaces the first, for hosts and for cars', async () => {
    const host = await signInHost(a);
    const car = await pairAcross(a, host, a);
    const newer = await signInHost(b, host.key);
    await host.expectErrorAndClose(/^signed in from another connection$/);
    assert.deepEqual(await newer.next(), { type: 'paired', car_id: car.carId });
    assert.deepEqual(await newer.next(), { type: 'car_online', car_id: car.carId });
    assert.deepEqual(await car.next(), { type: 'host_online' });
    car.send({ type: 'signal', payload: 'to the newer' });
    assert.deepEqual(await newer.next(), { type: 'signal', car_id: car.carId, payload: 'to the newer' });

    const { car: second } = await authCar(b, car.token);
    await car.expectErrorAndClose(/^signed in from another connection$/);
    assert.deepEqual(await newer.next(), { type: 'car_offline', car_id: car.carId });
    assert.deepEqual(await newer.next(), { type: 'car_online', car_id: car.carId });
    await newer.nothing(); // the old connections' closes say nothing more
    newer.send({ type: 'signal', car_id: car.carId, payload: 1 });
    assert.deepEqual(await second.next(), { type: 'signal', payload: 1 });
    await Promise.all([second.close(), newer.close()]);
  });

  test('a revoke on the host\'s instance disconnects the car on the other', async () => {
    const host = await signInHost(a);
    const car = await pairAcross(a, host, b);
    host.send({ type: 'revoke', car_id: car.carId });
    await car.expectErrorAndClose(/^pairing revoked$/);
    assert.deepEqual(await host.next(), { type: 'car_offline', car_id: car.carId });
    const { car: again, ready } = await authCar(a, car.token);
    assert.deepEqual(ready, { type: 'error', message: 'unknown car token' });
    await again.closed;
    await host.close();
  });
});

test('the wrong-code limit per address is counted across instances', async () => {
  const redis = await startRedis();
  const [a, b] = await Promise.all([instance(redis), instance(redis)]);
  try {
    const host = await signInHost(a);
    const code = await pairCode(host);
    const wrong = code === '000000' ? '000001' : '000000';
    for (const server of [a, a, a, b, b]) {
      assert.deepEqual((await tryCode(server, wrong)).reply, { type: 'error', message: 'wrong or expired code' });
    }
    assert.deepEqual((await tryCode(a, code)).reply, { type: 'error', message: 'too many attempts, try again in a minute' });
    await host.nothing();
  } finally {
    await Promise.all([a.stop(), b.stop()]);
    await redis.stop();
  }
});

test('codes expire in Redis', async () => {
  const redis = await startRedis();
  const [a, b] = await Promise.all([instance(redis, ['--code-ttl-ms', '150']), instance(redis)]);
  try {
    const host = await signInHost(a);
    const code = await pairCode(host);
    await sleep(300);
    assert.deepEqual((await tryCode(b, code)).reply, { type: 'error', message: 'wrong or expired code' });
  } finally {
    await Promise.all([a.stop(), b.stop()]);
    await redis.stop();
  }
});

test('an instance killed with kill -9 stops counting once its lease runs out', async () => {
  const redis = await startRedis();
  const [a, b] = await Promise.all([instance(redis), instance(redis)]);
  const client = redis.client();
  try {
    // Host 1 on A with its car on B; host 2 on B with its car on A.
    const host1 = await signInHost(a);
    const car1 = await pairAcross(a, host1, b);
    host1.send({ type: 'signal', car_id: car1.carId, payload: { kind: 'answer' } });
    assert.deepEqual(await car1.next(), { type: 'signal', payload: { kind: 'answer' } });
    const host2 = await signInHost(b);
    const car2 = await pairAcross(b, host2, a);
    assert.ok(await client.hget('vg:presence:hosts', host1.key.hostId));

    await a.kill();
    // Its subscriptions ended with its connection to Redis: the car's offer goes nowhere.
    car1.send({ type: 'signal', payload: { kind: 'offer', n: 1 } });
    assert.deepEqual(await car1.next(), { type: 'host_offline' });
    // Once the lease ran out B clears what A held and tells the other sides.
    assert.deepEqual(await car1.next(LEASE_MS * 4), { type: 'host_offline' });
    assert.deepEqual(await host2.next(LEASE_MS * 4), { type: 'car_offline', car_id: car2.carId });
    assert.equal(await client.hget('vg:presence:hosts', host1.key.hostId), null);
    assert.equal(await client.hget('vg:presence:cars', car2.carId), null);

    const back = await signInHost(b, host1.key);
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car1.carId });
    await back.nothing(); // car 2 is not listed for anyone
    assert.deepEqual(await car1.next(), { type: 'host_online' });
    car1.send({ type: 'signal', payload: { kind: 'offer', n: 2 } });
    assert.deepEqual(await back.next(), { type: 'signal', car_id: car1.carId, payload: { kind: 'offer', n: 2 } });
    // A car of the killed instance signs in again and is listed again.
    const { ready } = await authCar(b, car2.token);
    assert.deepEqual(ready, { type: 'ready', car_id: car2.carId, host_online: true });
    assert.deepEqual(await host2.next(), { type: 'car_online', car_id: car2.carId });
  } finally {
    client.disconnect();
    await b.stop();
    await redis.stop();
  }
});

test('while Redis is gone clients are told so, and all works again once it is back, no pairing lost', async () => {
  const redis = await startRedis();
  const [a, b] = await Promise.all([instance(redis), instance(redis)]);
  try {
    const host = await signInHost(a);
    const remoteCar = await pairAcross(a, host, b);
    const localCar = await pairAcross(a, host, a);
    const send = (car, n) => car.send({ type: 'signal', payload: { kind: 'ice', n } });
    send(remoteCar, 0);
    assert.deepEqual(await host.next(), { type: 'signal', car_id: remoteCar.carId, payload: { kind: 'ice', n: 0 } });

    assert.equal(await redis.stop(), 0);
    for (let n = 1; n <= 3; n++) {
      send(remoteCar, n);
      assert.deepEqual(await remoteCar.next(), UNREACHABLE);
    }
    // What needs no Redis goes on: the host and a car on the same instance.
    send(localCar, 4);
    assert.deepEqual(await host.next(), { type: 'signal', car_id: localCar.carId, payload: { kind: 'ice', n: 4 } });
    host.send({ type: 'pair_start' });
    assert.deepEqual(await host.next(), UNREACHABLE);
    const { car: newcomer, reply } = await tryCode(b, '123456');
    assert.deepEqual(reply, UNREACHABLE);
    const { car: stranger, ready } = await authCar(a, localCar.token);
    assert.deepEqual(ready, UNREACHABLE);
    // A host cannot sign in: it is told why and signs in again later with a new challenge.
    const late = await Client.open(b.ws('/ws/host'));
    const { nonce } = await late.next();
    late.send({ type: 'hello', host_id: host.key.hostId, signature: signNonce(host.key, nonce) });
    assert.deepEqual(await late.next(), UNREACHABLE);
    await late.closed;
    // Every connection is still open, and each instance said it once.
    for (const client of [host, remoteCar, localCar, newcomer, stranger]) assert.equal(client.closeCode, null);
    for (const server of [a, b]) {
      assert.equal(server.logs.filter((line) => / ERROR redis unreachable /.test(line)).length, 1, server.logs.join('\n'));
    }

    // Longer than the lease: back, the instances must not take each other for dead.
    await sleep(LEASE_MS * 3);
    await redis.start();
    await Promise.all([a.waitForLog(/INFO redis reachable again/, 5000), b.waitForLog(/INFO redis reachable again/, 5000)]);
    // The subscriber connections come back on their own time.
    const watcher = redis.client();
    try {
      for (const channel of [`vg:to:host:${host.key.hostId}`, `vg:to:car:${remoteCar.carId}`]) {
        while ((await watcher.pubsub('NUMSUB', channel))[1] !== 1) await sleep(50);
      }
    } finally {
      watcher.disconnect();
    }
    send(remoteCar, 5);
    assert.deepEqual(await host.next(), { type: 'signal', car_id: remoteCar.carId, payload: { kind: 'ice', n: 5 } });
    host.send({ type: 'signal', car_id: remoteCar.carId, payload: 'answer' });
    assert.deepEqual(await remoteCar.next(), { type: 'signal', payload: 'answer' });
    await sleep(LEASE_MS * 2 + 2000); // past the time the instances may clear dead ones
    await host.nothing();
    await remoteCar.nothing();
    // The pairings are all there, once each, and a new one works.
    const client = redis.client();
    try {
      assert.deepEqual((await client.smembers(`vg:hostcars:${host.key.hostId}`)).sort(), [remoteCar.carId, localCar.carId].sort());
    } finally {
      client.disconnect();
    }
    const { ready: readyAgain } = await authCar(b, localCar.token); // replaces its connection on A
    assert.equal(readyAgain.type, 'ready');
    await localCar.expectErrorAndClose(/^signed in from another connection$/);
    assert.deepEqual(await host.next(), { type: 'car_offline', car_id: localCar.carId });
    assert.deepEqual(await host.next(), { type: 'car_online', car_id: localCar.carId });
    const { reply: paired } = await tryCode(b, await pairCode(host), newcomer);
    assert.equal(paired.type, 'paired');
  } finally {
    await Promise.all([a.stop(), b.stop()]);
    await redis.stop();
  }
});

test('a stored pairing survives a restart of Redis with its append-only file', async () => {
  const redis = await startRedis();
  let server = await instance(redis);
  try {
    const host = await signInHost(server);
    const car = await pairCar(server, host);
    await Promise.all([car.close(), host.close()]);
    await server.stop();
    assert.equal(await redis.stop(), 0);
    await redis.start();
    server = await instance(redis);
    const { car: again, ready } = await authCar(server, car.token);
    assert.deepEqual(ready, { type: 'ready', car_id: car.carId, host_online: false });
    // "ready" goes out before the car's arrival is told to its host; the pong comes after it,
    // so the host below signs in to a car that is settled online.
    again.send({ type: 'ping' });
    assert.deepEqual(await again.next(), { type: 'pong' });
    const back = await signInHost(server, host.key);
    assert.deepEqual(await back.next(), { type: 'paired', car_id: car.carId });
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
  } finally {
    await server.stop();
    await redis.stop();
  }
});

test('--redis takes only a redis:// or rediss:// URL', async () => {
  for (const [args, env] of [[['--redis', 'http://127.0.0.1:6379'], {}], [[], { VANTAGLIDE_REDIS_URL: '127.0.0.1:6379' }]]) {
    const child = spawn(process.execPath, [join(WEB_DIR, 'server.js'), '--port', '0', ...args], { env: { ...process.env, ...env } });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    assert.equal(await new Promise((resolve) => child.on('exit', resolve)), 2);
    assert.match(stderr, /^error: --redis takes a redis:\/\/ or rediss:\/\/ URL/);
  }
});
