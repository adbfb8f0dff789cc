import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import WebSocket from 'ws';
import {
  Client,
  WEB_DIR,
  authCar,
  pairCar,
  pairCode,
  signInHost,
  startServer,
  tempDir,
} from '../test_support/harness.js';

const run = promisify(execFile);

// Sends the path exactly as given (fetch would clean up "..").
function get(port, path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject).end();
  });
}

test('pairings survive a restart, and the file holds no token', async () => {
  const first = await startServer();
  const host = await signInHost(first);
  const car = await pairCar(first, host);
  assert.equal(await first.stop(), 0);

  const second = await startServer({ dataFile: first.dataFile });
  try {
    const back = await signInHost(second, host.key);
    const { car: again, ready } = await authCar(second, car.token);
    assert.deepEqual(ready, { type: 'ready', car_id: car.carId, host_online: true });
    assert.deepEqual(await back.next(), { type: 'paired', car_id: car.carId }); // not yet taken
    assert.deepEqual(await back.next(), { type: 'car_online', car_id: car.carId });
    assert.ok(!readFileSync(first.dataFile, 'utf8').includes(car.token));
    assert.deepEqual(readdirSync(dirname(first.dataFile)), ['pairings.json']); // no temp file left
    await Promise.all([again.close(), back.close()]);
  } finally {
    await second.stop();
  }
});

test('the data folder is created when missing', async () => {
  const server = await startServer({ dataFile: join(tempDir(), 'a', 'b', 'pairings.json') });
  try {
    await pairCar(server, await signInHost(server));
    assert.ok(JSON.parse(readFileSync(server.dataFile, 'utf8')).cars);
  } finally {
    await server.stop();
  }
});

test('a pairing that cannot be saved is refused with a message; the server goes on and stops on SIGTERM', async () => {
  const dir = tempDir();
  const server = await startServer({ dataFile: join(dir, 'data', 'pairings.json') });
  try {
    // A file where the data folder was: nothing can be saved now.
    rmSync(join(dir, 'data'), { recursive: true });
    writeFileSync(join(dir, 'data'), '');
    const host = await signInHost(server);
    const car = await Client.open(server.ws('/ws/car'));
    car.send({ type: 'pair', code: await pairCode(host) });
    assert.deepEqual(await car.next(), { type: 'error', message: 'the server could not save the pairing' });
    await server.waitForLog(/ ERROR pairing not saved file=\S+pairings\.json error=".*data is not a folder"/);
    await host.nothing(); // no "paired"

    // The folder is back: the same connection pairs with a new code.
    rmSync(join(dir, 'data'));
    car.send({ type: 'pair', code: await pairCode(host) });
    assert.equal((await car.next()).type, 'paired');
    await Promise.all([car.close(), host.close()]);
  } finally {
    assert.equal(await server.stop(), 0);
  }
});

test('behind a trusted proxy the wrong-code limit counts the addresses it passes on', async () => {
  const server = await startServer({ args: ['--trust-proxy', '127.0.0.1'] });
  const from = async (address) => {
    const client = new Client(new WebSocket(server.ws('/ws/car'), { headers: { 'X-Forwarded-For': address } }));
    await new Promise((resolve, reject) => client.ws.once('open', resolve).once('error', reject));
    return client;
  };
  try {
    const host = await signInHost(server);
    const code = await pairCode(host);
    const wrong = code === '000000' ? '000001' : '000000';
    // The car may add an address of its own; only the one the proxy appended counts.
    const first = await from('10.9.9.9, 198.51.100.7');
    for (let i = 0; i < 5; i++) {
      first.send({ type: 'pair', code: wrong });
      assert.equal((await first.next()).message, 'wrong or expired code');
    }
    const again = await from('10.0.0.1, 198.51.100.7');
    again.send({ type: 'pair', code });
    assert.equal((await again.next()).message, 'too many attempts, try again in a minute');
    const other = await from('198.51.100.8');
    other.send({ type: 'pair', code });
    assert.equal((await other.next()).type, 'paired');
    await Promise.all([first.close(), again.close(), other.close(), host.close()]);
  } finally {
    await server.stop();
  }
});

test('ice servers are sent to hosts right after ready, and to cars before they are signed in', async () => {
  const file = join(tempDir(), 'ice.json');
  writeFileSync(file, JSON.stringify([
    { urls: 'stun:stun.example.org:3478' },
    { urls: ['turn:turn.example.org:3478'], username: 'u', credential: 'p' },
    { urls: ['turns:turn.example.org:5349'], username: null },
  ]));
  const server = await startServer({ args: ['--ice-servers', file] });
  try {
    const host = await signInHost(server);
    assert.deepEqual(await host.next(), {
      type: 'ice_servers',
      ice_servers: [
        { urls: ['stun:stun.example.org:3478'] },
        { urls: ['turn:turn.example.org:3478'], username: 'u', credential: 'p' },
        { urls: ['turns:turn.example.org:5349'] },
      ],
    });
    // Cars get them too, before they are signed in, as paired or with their token.
    const car = await Client.open(server.ws('/ws/car'));
    car.send({ type: 'pair', code: await pairCode(host) });
    const sent = await car.next();
    assert.equal(sent.type, 'ice_servers');
    assert.equal(sent.ice_servers.length, 3);
    const { car_token: token } = await car.next();
    await car.close();
    const { car: again, ready } = await authCar(server, token);
    assert.equal(ready.type, 'ice_servers');
    assert.equal((await again.next()).type, 'ready');
    await Promise.all([again.close(), host.close()]);
  } finally {
    await server.stop();
  }
});

describe('start-up failures', () => {
  const dir = tempDir();
  const corrupt = join(dir, 'corrupt.json');
  writeFileSync(corrupt, '{"cars":');
  const badIce = join(dir, 'ice.json');
  writeFileSync(badIce, '[{"username":"u"}]');
  const cases = [
    ['a bad port', ['--port', '70000'], 2, /--port/],
    ['an unknown option', ['--colour'], 2, /colour/],
    ['ice servers without urls', ['--ice-servers', badIce], 2, /urls/],
    ['a corrupt pairings file', ['--data', corrupt], 1, /cannot load pairings/],
    ['a trusted proxy that is no address', ['--trust-proxy', '127.0.0.1,proxy'], 2, /--trust-proxy .*"proxy"/],
    // Node's own recursive mkdir never returns for this one.
    ['a data folder that cannot be made', ['--data', '/proc/nope/p.json'], 1, /cannot write in the folder of \/proc\/nope\/p\.json/],
    ['a file where the data folder should be', ['--data', join(corrupt, 'p.json')], 1, /corrupt\.json is not a folder/],
  ];
  for (const [name, args, status, message] of cases) {
    test(`${name} stops the server with a message`, { timeout: 20_000 }, async () => {
      const child = spawn(process.execPath, [join(WEB_DIR, 'server.js'), '--port', '0', ...args]);
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      const code = await new Promise((resolve) => child.on('exit', resolve));
      assert.equal(code, status);
      assert.match(stderr, /^error: /);
      assert.match(stderr, message);
    });
  }
  test('the corrupt file is left as it was', () => {
    assert.equal(readFileSync(corrupt, 'utf8'), '{"cars":');
  });
});

describe('web pages', () => {
  const pub = join(tempDir(), 'public');
  mkdirSync(join(pub, 'sub'), { recursive: true });
  writeFileSync(join(pub, 'index.html'), '<h1>home</h1>');
  writeFileSync(join(pub, 'style.css'), 'body{}');
  writeFileSync(join(pub, 'sub', 'app.js'), 'let a;');
  writeFileSync(join(pub, '.env'), 'SECRET');
  writeFileSync(join(pub, '..', 'secret.txt'), 'SECRET');
  symlinkSync(join(pub, '..', 'secret.txt'), join(pub, 'link.txt'));

  test('files are served with their type; everything outside the folder is not', async (t) => {
    const server = await startServer({ args: ['--public', pub] });
    t.after(() => server.stop());
    const ok = [
      ['/', 'text/html; charset=utf-8', '<h1>home</h1>'],
      ['/index.html', 'text/html; charset=utf-8', '<h1>home</h1>'],
      ['/style.css', 'text/css; charset=utf-8', 'body{}'],
      ['/sub/app.js?v=2', 'text/javascript; charset=utf-8', 'let a;'],
    ];
    for (const [path, type, body] of ok) {
      const res = await get(server.port, path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers['content-type'], type);
      assert.equal(res.headers['x-content-type-options'], 'nosniff');
      assert.equal(res.body, body);
    }
    const missing = ['/car', '/nothing.html', '/sub', '/sub/', '/../secret.txt', '/%2e%2e/secret.txt',
      '/sub/..%2f..%2fsecret.txt', '/..%5csecret.txt', '/.env', '/link.txt', '/%00', '/%E0%A4%A', '//[', 'http://['];
    for (const path of missing) {
      const res = await get(server.port, path);
      assert.equal(res.status, 404, path);
      assert.ok(!res.body.includes('SECRET'), path);
    }
    assert.equal((await get(server.port, '/', 'POST')).status, 405);
    const head = await get(server.port, '/style.css', 'HEAD');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');

    writeFileSync(join(pub, 'car.html'), '<h1>car</h1>');
    assert.equal((await get(server.port, '/car')).body, '<h1>car</h1>');
  });

  test('the home page says what VantaGlide is and links to the car page', async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const res = await get(server.port, '/');
    assert.equal(res.status, 200);
    assert.match(res.body, /VantaGlide/);
    assert.match(res.body, /href="\/car"/);
  });

  test('the car page can be installed as a landscape app: its manifest and icon are served', async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const page = await get(server.port, '/car');
    const link = /<link rel="manifest" href="([^"]+)">/.exec(page.body);
    assert.ok(link, 'the car page links its manifest');
    const res = await get(server.port, link[1]);
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'application/manifest+json; charset=utf-8');
    const manifest = JSON.parse(res.body);
    assert.equal(manifest.start_url, '/car');
    assert.equal(manifest.display, 'standalone');
    assert.equal(manifest.orientation, 'landscape');
    for (const icon of manifest.icons) {
      const image = await get(server.port, icon.src);
      assert.equal(image.status, 200, icon.src);
      assert.equal(image.headers['content-type'], icon.type);
    }
  });

  test('WebSocket upgrades elsewhere than /ws/host and /ws/car are refused', async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const ws = new WebSocket(server.ws('/ws/other'));
    const status = await new Promise((resolve) => ws.on('unexpected-response', (_req, res) => resolve(res.statusCode)));
    assert.equal(status, 404);
  });
});

describe('tools/car.js', () => {
  const tool = join(WEB_DIR, 'tools', 'car.js');

  test('pairs, then signs in, signals and waits for the answer', async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const host = await signInHost(server);
    const base = `ws://127.0.0.1:${server.port}`;

    const paired = await run(process.execPath, [tool, '--url', base, '--pair', await pairCode(host)]);
    const { car_id: carId, car_token: token } = JSON.parse(paired.stdout);
    assert.deepEqual(Object.keys(JSON.parse(paired.stdout)), ['car_id', 'car_token']);
    assert.equal((await host.next()).type, 'paired');

    const session = run(process.execPath, [tool, '--url', `http://127.0.0.1:${server.port}/`, `--token=${token}`,
      '--signal', '{"kind":"viewport","w":800,"h":480,"fps":30}', '--signal', '{"kind":"offer","sdp":"o"}',
      '--until', 'answer', '--wait-ms', '5000']);
    for (;;) {
      const m = await host.next();
      if (m.type === 'signal' && m.payload.kind === 'offer') break;
    }
    host.send({ type: 'signal', car_id: carId, payload: { kind: 'answer', sdp: 'a' } });
    const lines = (await session).stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines, [
      { type: 'ready', car_id: carId, host_online: true },
      { type: 'signal', payload: { kind: 'answer', sdp: 'a' } },
    ]);
    await host.close();
  });

  test('fails with the server\'s message', async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const base = `ws://127.0.0.1:${server.port}`;
    for (const args of [['--pair', '123456'], ['--token', 'nope']]) {
      await assert.rejects(run(process.execPath, [tool, '--url', base, ...args]), (err) => {
        assert.equal(err.code, 1);
        assert.match(err.stderr, /wrong or expired code|unknown car token/);
        return true;
      });
    }
    await assert.rejects(run(process.execPath, [tool, '--url', base]), (err) => err.code === 2);
  });
});
