import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { authCar, pairCar, signInHost, startServer } from '../test_support/harness.js';

let server;
before(async () => (server = await startServer()));
after(() => server.stop());

test('signals travel both ways unchanged and in order', async () => {
  const host = await signInHost(server);
  const car = await pairCar(server, host);
  const payloads = [
    { kind: 'viewport', w: 1280, h: 720, fps: 30 },
    { kind: 'offer', sdp: 'v=0\r\n…ünïcode' },
    ...Array.from({ length: 30 }, (_, i) => ({ kind: 'ice', candidate: { candidate: `c${i}`, sdpMid: '0' } })),
    { kind: 'ice', candidate: null },
    'text', null, 7, [1, { a: 2 }],
  ];
  for (const payload of payloads) car.send({ type: 'signal', payload });
  for (const payload of payloads) {
    assert.deepEqual(await host.next(), { type: 'signal', car_id: car.carId, payload });
  }
  assert.ok(host.raw.at(-1).startsWith(`{"type":"signal","car_id":"${car.carId}","payload":`));

  const answers = [{ kind: 'answer', sdp: 'v=0 a' }, { kind: 'answer', sdp: 'v=0 b' }, null];
  for (const payload of answers) host.send({ type: 'signal', car_id: car.carId, payload });
  for (const payload of answers) assert.deepEqual(await car.next(), { type: 'signal', payload });
  await Promise.all([car.close(), host.close()]);
});

test('each side learns when the other comes and goes', async () => {
  const host = await signInHost(server);
  const car = await pairCar(server, host);

  await car.close();
  assert.deepEqual(await host.next(), { type: 'car_offline', car_id: car.carId });
  const { car: back, ready } = await authCar(server, car.token);
  assert.equal(ready.host_online, true);
  assert.deepEqual(await host.next(), { type: 'car_online', car_id: car.carId });

  await host.close();
  assert.deepEqual(await back.next(), { type: 'host_offline' });
  // While the host is away the car's signals are refused, not queued.
  back.send({ type: 'signal', payload: { kind: 'keyframe' } });
  assert.deepEqual(await back.next(), { type: 'host_offline' });

  const again = await signInHost(server, host.key);
  // The host never answered the car, so the pairing is announced again.
  assert.deepEqual(await again.next(), { type: 'paired', car_id: car.carId });
  assert.deepEqual(await again.next(), { type: 'car_online', car_id: car.carId });
  assert.deepEqual(await back.next(), { type: 'host_online' });
  await again.nothing(); // the keyframe sent while offline is gone
  await Promise.all([back.close(), again.close()]);
});

test('a host only ever reaches its own cars', async () => {
  const hostA = await signInHost(server);
  const hostB = await signInHost(server);
  const carA = await pairCar(server, hostA);
  const carB = await pairCar(server, hostB);

  hostB.send({ type: 'signal', car_id: carA.carId, payload: { kind: 'answer', sdp: 'evil' } });
  hostB.send({ type: 'revoke', car_id: carA.carId });
  hostB.send({ type: 'signal', car_id: 'no-such-car', payload: {} });
  carA.send({ type: 'signal', payload: 'for A' });
  assert.deepEqual(await hostA.next(), { type: 'signal', car_id: carA.carId, payload: 'for A' });
  await carA.nothing();
  await hostB.nothing(); // neither A's car's signal nor its presence

  await carA.close();
  assert.deepEqual(await hostA.next(), { type: 'car_offline', car_id: carA.carId });
  const { ready } = await authCar(server, carA.token); // the revoke of host B did nothing
  assert.equal(ready.type, 'ready');
  await hostB.nothing();
  await Promise.all([carB.close(), hostA.close(), hostB.close()]);
});

test('a second connection of a car replaces the first', async () => {
  const host = await signInHost(server);
  const first = await pairCar(server, host);
  const { car: second } = await authCar(server, first.token);

  await first.expectErrorAndClose(/another connection/);
  assert.deepEqual(await host.next(), { type: 'car_offline', car_id: first.carId });
  assert.deepEqual(await host.next(), { type: 'car_online', car_id: first.carId });
  await host.nothing(); // the old socket's close says nothing more

  host.send({ type: 'signal', car_id: first.carId, payload: 1 });
  assert.deepEqual(await second.next(), { type: 'signal', payload: 1 });
  await Promise.all([second.close(), host.close()]);
});

test('a revoked car is disconnected and its token stops working', async () => {
  const host = await signInHost(server);
  const car = await pairCar(server, host);
  host.send({ type: 'revoke', car_id: car.carId });
  await car.expectErrorAndClose(/revoked/);
  assert.deepEqual(await host.next(), { type: 'car_offline', car_id: car.carId });

  const { car: again, ready } = await authCar(server, car.token);
  assert.deepEqual(ready, { type: 'error', message: 'unknown car token' });
  await again.closed;
  await host.close();
});
