// The real agent (on Linux it streams its test pattern) against the real
// server and the car page in headless Chromium: pairing with the code the agent
// prints, the picture, keyframe and bitrate requests, replaced and closed
// sessions, two cars at once, and the car's input as the agent would inject it.
// Run through run-in-netns.sh: see harness.js.

import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import {
  colourDistance,
  enterCode,
  eventually,
  inboundVideo,
  launchBrowser,
  openCarPage,
  samplePixels,
  screenshot,
  startAgent,
  statusText,
  startServer,
  tempDir,
  waitForState,
} from './harness.js';

const DEBUG_LOG = { VANTAGLIDE_LOG: 'vantaglide_host=debug' };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The colour bars of the agent's test pattern, left to right.
const BARS = [
  [255, 255, 255],
  [255, 255, 0],
  [0, 255, 255],
  [0, 255, 0],
  [255, 0, 255],
  [255, 0, 0],
  [0, 0, 255],
  [0, 0, 0],
];

// The middle of each bar of a W×H pattern, as fractions of the picture: the
// bars fill rows [5c, 5c + b) with c = max(2, min(W/48, H/32)) and
// b = max(1, (H − 5c)/3), bar i the columns [iW/8, (i+1)W/8).
function barCentres(width, height) {
  const c = Math.max(2, Math.min(Math.floor(width / 48), Math.floor(height / 32)));
  const b = Math.max(1, Math.floor((height - 5 * c) / 3));
  const y = 5 * c + Math.floor(b / 2);
  return BARS.map((_, i) => {
    const left = Math.floor((width * i) / 8);
    const right = Math.floor((width * (i + 1)) / 8);
    return { x: (Math.floor((left + right) / 2) + 0.5) / width, y: (y + 0.5) / height };
  });
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A server that gives hosts an empty ICE server list: the agent's default STUN
// server has no name in the namespace.
async function serverFor(t) {
  const server = await startServer({ iceServers: [] });
  t.after(() => server.stop());
  return server;
}

// The agent with DEBUG lines, which show what it would inject and how many cars it streams to.
async function agentFor(t, server, { args = ['--pair', '--no-tray'], dataDir = null } = {}) {
  const agent = startAgent({ serverUrl: server.http(''), args, env: DEBUG_LOG, dataDir });
  t.after(() => agent.stop());
  return agent;
}

// A car page paired with the code the agent printed, streaming.
async function pairedCar(t, server, agent, options = {}) {
  const code = await agent.pairingCode();
  const page = await openCarPage(browser, server, options);
  t.after(() => page.context().close().catch(() => {}));
  await enterCode(page, code);
  await waitForState(page, 'streaming', 30_000);
  return page;
}

const carId = (page) => page.evaluate(() => window.vantaglide.carId);
const send = (page, payload) => page.evaluate((p) => window.vantaglide.signal(p), payload);

// Frames decoded by the page's current peer connection.
async function framesDecoded(page) {
  return (await inboundVideo(page))?.framesDecoded ?? 0;
}

async function framesKeepComing(page, what) {
  const start = await framesDecoded(page);
  await eventually(async () => (await framesDecoded(page)) >= start + 10, `frames decoded by ${what}`, 10_000);
}

describe('streaming from the agent', () => {
  test('streams the test pattern at the wanted rate in its colours, and obeys keyframe and statistics payloads', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server);
    // 1280×720 CSS pixels at 1.5 device pixels each: a 1920×1080 viewport at 30 fps.
    const page = await pairedCar(t, server, agent, { width: 1280, height: 720, deviceScaleFactor: 1.5 });
    await agent.waitForLine(/car viewport mode=1920x1080@30$/);
    await agent.waitForLine(/rtc_sender: peer connection: connected$/);
    // The agent asks the car to show each frame without delay (the extension it answered).
    const extensions = await page.evaluate(() =>
      window.vantaglide.pc.getReceivers().flatMap((r) => r.getParameters().headerExtensions.map((e) => e.uri)),
    );
    assert.ok(extensions.includes('http://www.webrtc.org/experiments/rtp-hdrext/playout-delay'), `${extensions}`);

    // Bad statistics before any of the page's own: the first report of the
    // session cuts the starting 12000 kbps by a quarter at once.
    const bad = { kind: 'stats', fps: 30, dropped: 0, decode_ms: 2, jitter_ms: 1, loss_pct: 3 };
    for (let attempt = 0; ; attempt++) {
      // The page has not reported yet in this session, so this report comes first.
      const sent = await page.evaluate((payload) => {
        const v = window.vantaglide;
        return v.stats === null && v.pc?.signalingState === 'stable' && v.signal(payload);
      }, bad);
      if (sent) break;
      assert.ok(attempt < 2, 'the page reported its statistics first every time');
      await page.evaluate(() => window.vantaglide.restart());
      await waitForState(page, 'streaming', 30_000);
    }
    await agent.waitForLine(/rtc_sender: adaptive bitrate kbps=9000 loss=3 decode_ms=2 fps=30$/);

    // The picture: 1920×1080, frames decoded in every second, on average near 30 a second.
    await framesKeepComing(page, 'the page');
    const video = await page.evaluate(() => [window.video.videoWidth, window.video.videoHeight]);
    assert.deepEqual(video, [1920, 1080]);
    const samples = [await inboundVideo(page)];
    for (let second = 1; second <= 6; second++) {
      await sleep(1000);
      samples.push(await inboundVideo(page));
    }
    const counts = samples.map((s) => s.framesDecoded);
    assert.ok(counts.every((n, i) => i === 0 || n > counts[i - 1]), `frames decoded, second by second: ${counts}`);
    const seconds = (samples.at(-1).timestamp - samples[0].timestamp) / 1000;
    const rate = (counts.at(-1) - counts[0]) / seconds;
    assert.ok(rate >= 0.8 * 30, `${rate.toFixed(1)} frames a second over ${seconds.toFixed(1)} s`);
    await agent.waitForLine(/rtc_sender: streaming frames=\d+$/);

    // The colour bars of the pattern, within what compression and the BT.709
    // limited-range round trip leave of them; white and black come back whole
    // (a range mix-up would make them 235 and 16).
    const seen = await samplePixels(page, barCentres(...video));
    seen.forEach((rgb, i) => {
      const tolerance = i === 0 || i === 7 ? 8 : 24;
      assert.ok(colourDistance(rgb, BARS[i]) <= tolerance, `bar ${i}: ${rgb} vs ${BARS[i]}`);
    });
    await screenshot(page, 'agent-streaming');

    // Each "keyframe" payload brings a keyframe within moments; the encoder's
    // own come 10 seconds apart (and with bitrate changes), so three in a row
    // are the car's.
    for (let request = 1; request <= 3; request++) {
      const keyframes = (await inboundVideo(page)).keyFramesDecoded;
      assert.equal(await send(page, { kind: 'keyframe' }), true);
      await eventually(
        async () => (await inboundVideo(page)).keyFramesDecoded > keyframes,
        `a keyframe after request ${request} (${keyframes} before)`,
        2000,
      );
      await sleep(300);
    }
    assert.deepEqual(page.problems, []);
  });

  test('a second offer from the car replaces its session, and "car_offline" closes it', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server);
    const page = await pairedCar(t, server, agent);
    const [first] = await eventually(() => agent.encodeThreads().length === 1 && agent.encodeThreads(), 'an encode thread');

    const from = agent.lines.length;
    const oldPc = await page.evaluateHandle(() => window.vantaglide.pc);
    assert.equal(await page.evaluate(() => window.vantaglide.restart()), true);
    assert.equal(await page.evaluate((pc) => pc !== window.vantaglide.pc && pc.connectionState, oldPc), 'closed');
    await waitForState(page, 'streaming', 30_000);
    await agent.waitForLine(/rtc_sender: streaming cars count=1$/, 15_000, from);
    await agent.waitForLine(/rtc_sender: peer connection: connected$/, 15_000, from);
    await framesKeepComing(page, 'the new session');

    // The old stream's encode thread is gone, the new one is the only one, and
    // the agent never counted the car twice (it counts 0 between taking out the
    // old session and adding the new one).
    const [second] = await eventually(
      () => agent.encodeThreads().length === 1 && agent.encodeThreads()[0] !== first && agent.encodeThreads(),
      `the encode thread ${first} to give way to a new one (now ${agent.encodeThreads()})`,
    );
    for (let i = 0; i < 4; i++) {
      await sleep(500);
      assert.deepEqual(agent.encodeThreads(), [second]);
    }
    const counts = agent.linesLike(/streaming cars count=/, from);
    assert.match(counts.at(-1), /count=1$/);
    assert.deepEqual(counts.filter((line) => !/count=[01]$/.test(line)), []);

    // The car goes away: the server tells the agent, which ends the stream.
    const gone = agent.lines.length;
    await page.context().close();
    await agent.waitForLine(/signalling: received car_offline$/, 15_000, gone);
    await agent.waitForLine(/rtc_sender: streaming cars count=0$/, 15_000, gone);
    await eventually(() => agent.encodeThreads().length === 0, 'the encode thread to end');
  });

  test('a monitor choice that names no monitor ends each stream with the reason, and the car page says so', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server, { args: ['--pair', '--no-tray', '--monitor', '9'] });
    const code = await agent.pairingCode();
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close().catch(() => {}));
    await enterCode(page, code);
    // The PC answers and connects every time, but never sends a picture: after
    // two such tries the page stops saying "Reconnecting…".
    await waitForState(page, 'no-picture', 15_000);
    assert.equal(await page.locator('#notice-text').textContent(), 'Your PC could not start the picture');
    assert.match(await page.locator('#notice-hint').textContent(), /VantaGlide on your PC/);
    assert.equal(await statusText(page), 'No picture');
    await screenshot(page, 'agent-no-picture');
    const ended = /WARN vantaglide_host::rtc_sender: stream ended: no monitor with index 9$/;
    assert.ok(agent.linesLike(ended).length >= 2, agent.lines.join('\n'));
    assert.equal(agent.encodeThreads().length, 0);

    // It keeps trying behind the message.
    const from = agent.lines.length;
    await agent.waitForLine(/rtc_sender: peer connection: connected$/, 15_000, from);
    await agent.waitForLine(ended, 15_000, from);
    assert.equal(await page.evaluate(() => window.vantaglide.state), 'no-picture');
    assert.deepEqual(page.problems, []);
  });

  test('two cars paired in two runs of the agent stream at once', async (t) => {
    const server = await serverFor(t);
    const dataDir = tempDir();
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const small = { width: 960, height: 540 };

    const firstRun = await agentFor(t, server, { dataDir });
    const carA = await pairedCar(t, server, firstRun, small);
    // Ctrl+C while a car streams ends the agent normally.
    assert.equal(await firstRun.stop(), 0);
    await waitForState(carA, 'host-offline');

    // The same data folder: the same host key and the cars paired so far.
    const secondRun = await agentFor(t, server, { dataDir });
    const carB = await pairedCar(t, server, secondRun, small);
    await waitForState(carA, 'streaming', 30_000);
    await secondRun.waitForLine(/rtc_sender: streaming cars count=2$/);
    await Promise.all([framesKeepComing(carA, 'car A'), framesKeepComing(carB, 'car B')]);
    assert.equal(secondRun.encodeThreads().length, 2);

    const cars = readFileSync(`${dataDir}/cars.txt`, 'utf8').split('\n').filter(Boolean).sort();
    assert.deepEqual(cars, [await carId(carA), await carId(carB)].sort());
    assert.deepEqual([...carA.problems, ...carB.problems], []);
  });
});

describe('input from the car', () => {
  // The agent logs each touch frame it would inject and each wheel input it would send. While a
  // finger rests (a slow machine can make that 50 ms) the agent injects the same contacts again
  // as updates; those repeats are left out here.
  const touchFrames = (agent, from) =>
    agent
      .linesLike(/input_windows: inject touch frame /, from)
      .map((line) => /contacts=\[(.*)\]$/.exec(line)[1])
      .filter((frame, i, all) => i === 0 || frame !== all[i - 1].replaceAll('0x10006', '0x20006'));

  // A 1280×720 window shows the 1280×720 picture whole; the agent's one
  // monitor is 1920×1080 at (0, 0), so x maps to round(x × 1919), y to round(y × 1079).
  const window720 = { width: 1280, height: 720 };

  test('a car paired with input permission taps, drags and scrolls at the right places', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server, { args: ['--pair', '--no-tray', '--with-input'] });
    const page = await pairedCar(t, server, agent, window720);
    assert.equal(readFileSync(`${agent.dataDir}/cars.txt`, 'utf8'), `${await carId(page)} input\n`);
    await page.waitForFunction(() => window.vantaglide.inputOpen);

    // A tap in the middle of the picture.
    let from = agent.lines.length;
    await page.mouse.click(640, 360);
    await eventually(() => touchFrames(agent, from).length >= 2, 'two touch frames');
    assert.deepEqual(touchFrames(agent, from), ['0:0x10006@(960,540)', '0:0x40000@(960,540)']);

    // A drag from a quarter to three quarters of the picture.
    from = agent.lines.length;
    await page.mouse.move(320, 180);
    await page.mouse.down();
    await page.mouse.move(960, 540, { steps: 8 });
    await page.mouse.up();
    await eventually(() => touchFrames(agent, from).at(-1)?.includes('0x40000'), 'the lifting frame');
    const frames = touchFrames(agent, from);
    assert.equal(frames[0], '0:0x10006@(480,270)');
    assert.deepEqual(frames.slice(-2), ['0:0x20006@(1439,809)', '0:0x40000@(1439,809)']);
    const moves = frames.slice(1, -1).map((frame) => /^0:0x20006@\((\d+),(\d+)\)$/.exec(frame));
    assert.ok(moves.length >= 1 && moves.every(Boolean), frames.join(' '));
    assert.ok(moves.every((m, i) => i === 0 || Number(m[1]) > Number(moves[i - 1][1])), frames.join(' '));

    // A wheel notch down scrolls where the last touch was.
    from = agent.lines.length;
    await page.mouse.wheel(0, 120);
    await agent.waitForLine(/input_windows: send wheel inputs=\[wheel:-120\]$/, 10_000, from);
    assert.equal(agent.linesLike(/input_windows: set cursor position=\(1439,809\)$/, from).length, 1);
    assert.deepEqual(page.problems, []);
  });

  test('a car flooding a channel of its own and the input channel does not make the agent grow', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server);
    const page = await pairedCar(t, server, agent, window720);
    await page.waitForFunction(() => window.vantaglide.inputOpen);
    await framesKeepComing(page, 'the page');
    await sleep(1000);
    const before = agent.rssKiB();

    // 48 MiB on a channel the agent has no use for and 16 MiB on a second "input" channel, in
    // 64 KiB messages, as fast as the connection takes them.
    const sent = await page.evaluate(async () => {
      const pc = window.vantaglide.pc;
      const message = 'x'.repeat(64 * 1024);
      async function flood(label, bytes) {
        const channel = pc.createDataChannel(label);
        await new Promise((resolve, reject) => {
          channel.onopen = resolve;
          channel.onclose = () => reject(new Error(`the ${label} channel closed before it opened`));
        });
        channel.bufferedAmountLowThreshold = 1024 * 1024;
        let total = 0;
        while (total < bytes && channel.readyState === 'open') {
          if (channel.bufferedAmount > 4 * 1024 * 1024) {
            await new Promise((resolve) => (channel.onbufferedamountlow = resolve));
            continue;
          }
          channel.send(message);
          total += message.length;
        }
        return total;
      }
      return { junk: await flood('junk', 48 * 1024 * 1024), input: await flood('input', 16 * 1024 * 1024) };
    });
    assert.deepEqual(sent, { junk: 48 * 1024 * 1024, input: 16 * 1024 * 1024 });
    await sleep(1500);
    const grown = (agent.rssKiB() - before) / 1024;
    assert.ok(grown < 24, `the agent grew by ${grown.toFixed(1)} MiB`);
    await framesKeepComing(page, 'the page after the flood');
  });

  test('a car paired without input permission is warned about once and nothing is injected', async (t) => {
    const server = await serverFor(t);
    const agent = await agentFor(t, server);
    const page = await pairedCar(t, server, agent, window720);
    assert.equal(readFileSync(`${agent.dataDir}/cars.txt`, 'utf8'), `${await carId(page)}\n`);
    await page.waitForFunction(() => window.vantaglide.inputOpen);

    const warning = /WARN vantaglide_host::rtc_sender: input from a car without input permission is being ignored car=\S{1,8}$/;
    await page.mouse.click(640, 360);
    await agent.waitForLine(warning);
    await page.mouse.click(320, 180);
    await page.mouse.wheel(0, 120);
    // Whatever the agent still had to read arrives within this.
    await sleep(1500);
    assert.equal(agent.linesLike(warning).length, 1);
    assert.deepEqual(agent.linesLike(/input_windows: (inject touch frame|send wheel|set cursor)/), []);
  });
});
