// The car page in headless Chromium against the real signalling server, with
// the host's side played from Node (and, for the picture, by a second page).
// Run through run-in-netns.sh: see harness.js.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { NEW_CODE_HINT } from '../public/car-core.js';
import {
  HostSide,
  carState,
  colourDistance,
  enterCode,
  eventually,
  inboundVideo,
  launchBrowser,
  newHostKey,
  openCarPage,
  openHostPeer,
  pairCode,
  samplePixels,
  screenshot,
  signInHost,
  startRelay,
  startServer,
  statusText,
  waitForState,
} from './harness.js';

const TOKEN_KEY = 'vantaglide.car_token';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function serverFor(t) {
  const server = await startServer();
  t.after(() => server.stop());
  return server;
}

// A signed-in host that has issued one code.
async function hostWithCode(t, server, key = newHostKey()) {
  const client = await signInHost(server, key);
  const code = await pairCode(client);
  const host = new HostSide(client);
  t.after(() => host.close());
  return { host, code, key };
}

// The media sections of an SDP, each as its lines.
const mediaSections = (sdp) =>
  sdp
    .split(/\r\n(?=m=)/)
    .slice(1)
    .map((section) => section.split('\r\n').filter(Boolean));

function firstCodec(section) {
  const payloadTypes = section[0].split(' ').slice(3);
  const pt = payloadTypes[0];
  const rtpmap = section.find((l) => l.startsWith(`a=rtpmap:${pt} `));
  const fmtp = section.find((l) => l.startsWith(`a=fmtp:${pt} `)) ?? '';
  return { pt, rtpmap, fmtp };
}

describe('pairing and signing in', () => {
  test('pairs with the code typed on the keypad, then sends its viewport, an H.264 offer and its candidates', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    const page = await openCarPage(browser, server, { width: 1280, height: 720, deviceScaleFactor: 1.5 });
    t.after(() => page.context().close());

    await page.locator('#pairing').waitFor();
    // The page's keypad is the keyboard: focusing the code field brings up no other.
    assert.equal(await page.locator('#code').getAttribute('inputmode'), 'none');
    assert.match(await page.locator('#pairing-hint').textContent(), /tray menu.*--pair/s);
    await screenshot(page, 'pairing');
    await enterCode(page, code.slice(0, 3));
    await screenshot(page, 'pairing-keypad');
    await enterCode(page, code.slice(3));

    const paired = await host.waitFor((m) => m.type === 'paired', { what: '"paired"' });
    await host.waitFor((m) => m.type === 'car_online' && m.car_id === paired.car_id, { what: '"car_online"' });
    // The server tells the host as it answers the car, so the page may store its token later.
    await page.waitForFunction((key) => localStorage.getItem(key) !== null, TOKEN_KEY);
    const token = await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    const hook = await page.evaluate(() => {
      const v = window.vantaglide;
      return { carId: v.carId, fps: v.fps, text: JSON.stringify(Object.getOwnPropertyDescriptors(v)) + JSON.stringify(v) };
    });
    assert.equal(hook.carId, paired.car_id);
    assert.ok(!hook.text.includes(token), 'the debug hook must not show the token');

    // The video area is the whole 1280×720 window at 1.5 device pixels per CSS pixel.
    assert.deepEqual(await host.waitForPayload('viewport'), { kind: 'viewport', w: 1920, h: 1080, fps: 30 });
    const offer = await host.waitForPayload('offer');
    await host.waitFor((m) => m.payload?.kind === 'ice' && m.payload.candidate === null, { what: 'the last candidate' });

    const [video, application, ...rest] = mediaSections(offer.sdp);
    assert.deepEqual(rest, []);
    assert.match(video[0], /^m=video /);
    assert.ok(video.includes('a=recvonly'), 'video is received only');
    const codec = firstCodec(video);
    assert.match(codec.rtpmap, /H264\/90000$/i, 'H.264 comes first');
    assert.match(codec.fmtp, /packetization-mode=1/);
    assert.match(codec.fmtp, /profile-level-id=42e01f/);
    assert.match(application[0], /^m=application \d+ UDP\/DTLS\/SCTP webrtc-datachannel$/);

    // Viewport, then offer, then the trickled candidates, the null one last.
    const kinds = host.payloads().map((p) => p.kind);
    assert.deepEqual(kinds.slice(0, 2), ['viewport', 'offer']);
    const ice = host.payloads('ice');
    assert.ok(kinds.slice(2).every((k) => k === 'ice'), kinds.join());
    assert.equal(ice.at(-1).candidate, null);
    assert.equal(ice.filter((p) => p.candidate === null).length, 1);
    for (const { candidate } of ice.slice(0, -1)) {
      assert.match(candidate.candidate, /^candidate:/);
      assert.equal(typeof candidate.sdpMid, 'string');
      assert.equal(typeof candidate.sdpMLineIndex, 'number');
    }
    assert.ok(ice.some((p) => / 127\.0\.0\.1 \d+ typ host/.test(p.candidate?.candidate ?? '')), 'a loopback host candidate');

    // No answer comes from this host, so the page waits.
    assert.equal(await statusText(page), 'Connecting…');
    assert.deepEqual(page.problems, []);
  });

  // A driver may leave the page open long before they find the code, and a
  // connection may drop while they type it.
  test('stays connected while it waits for a code, and never merges digits across a dropped connection', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    const relay = await startRelay(server);
    t.after(() => relay.close());
    const page = await openCarPage(browser, relay);
    t.after(() => page.context().close());
    await page.locator('#pairing').waitFor();
    const cells = () => page.locator('#code').inputValue();
    const said = () => page.locator('#code-error').textContent();

    // Three pings' worth of waiting: one connection, nothing said.
    await new Promise((resolve) => setTimeout(resolve, 60_000));
    assert.equal(relay.sockets, 1, 'the page kept its first connection');
    assert.equal(await said(), '');
    assert.equal(await carState(page), 'pairing');

    // A code that went out on a connection that then dropped unanswered is
    // cleared, and the page says so.
    relay.hold();
    await enterCode(page, code);
    relay.cut();
    await eventually(async () => (await said()) !== '' || null, 'a message about the lost code');
    assert.equal(await said(), 'Connection lost. Enter the code again.');
    assert.equal(await cells(), '');
    relay.hold(false);
    await eventually(() => relay.sockets === 2 || null, 'the page connecting again');

    // Digits typed before a drop stay; the code completed after it pairs.
    await enterCode(page, code.slice(0, 3));
    relay.cut();
    await eventually(() => relay.sockets === 3 || null, 'the page connecting again');
    assert.equal(await cells(), code.slice(0, 3));
    assert.equal(await said(), '');
    await enterCode(page, code.slice(3));
    await host.waitFor((m) => m.type === 'paired');
    await page.locator('#pairing').waitFor({ state: 'hidden' });
    // A code merged from digits of two tries would have been refused.
    assert.equal(server.logs.filter((line) => /car paired/.test(line)).length, 1);
    assert.equal(await said(), '');
    assert.deepEqual(page.problems.filter((p) => !/WebSocket connection to .* failed/.test(p)), []);
  });

  test('signs in with its stored token after a reload, and offers again when its host comes back', async (t) => {
    const server = await serverFor(t);
    const { host, code, key } = await hostWithCode(t, server);
    const page = await openCarPage(browser, server, { query: '?fps=60' });
    t.after(() => page.context().close());
    await enterCode(page, code, { keypad: false });
    const { car_id: carId } = await host.waitFor((m) => m.type === 'paired');
    await host.waitForPayload('offer');

    let from = host.messages.length;
    await page.reload();
    await host.waitFor((m) => m.type === 'car_online' && m.car_id === carId, { from });
    assert.equal(await page.locator('#pairing').isHidden(), true, 'no code is asked for');
    assert.equal((await host.waitForPayload('viewport', { from })).fps, 60);
    await host.waitForPayload('offer', { from });
    await waitForState(page, 'connecting');

    // The host goes away: the page says so and waits.
    await host.close();
    await waitForState(page, 'host-offline');
    assert.equal(await statusText(page), 'Host offline');
    assert.equal(await page.locator('#notice-text').textContent(), 'Your PC is offline');
    await screenshot(page, 'host-offline');

    // The same host signs in again: "host_online" brings a new viewport and offer.
    const back = new HostSide(await signInHost(server, key));
    t.after(() => back.close());
    await back.waitFor((m) => m.type === 'car_online' && m.car_id === carId);
    await back.waitForPayload('viewport');
    await back.waitForPayload('offer');
    await waitForState(page, 'connecting');

    // The server restarts: the page keeps trying and signs in again by itself.
    await server.stop();
    await waitForState(page, 'reconnecting');
    assert.equal(await statusText(page), 'Reconnecting…');
    const restarted = await startServer({ dataFile: server.dataFile, args: ['--port', String(server.port)] });
    t.after(() => restarted.stop());
    await restarted.waitForLog(/car online/, 20_000);
    await waitForState(page, 'host-offline');
    // Chromium reports each refused reconnection attempt on the console.
    assert.deepEqual(page.problems.filter((p) => !/WebSocket connection to .* failed/.test(p)), []);

    // A second window of the same car takes over; the first steps back instead
    // of signing in again and again.
    const second = await openCarPage(browser, restarted, { context: page.context() });
    await waitForState(second, 'host-offline');
    await waitForState(page, 'replaced');
    assert.equal(await statusText(page), 'Connected elsewhere');
    await new Promise((resolve) => setTimeout(resolve, 2500));
    assert.equal(restarted.logs.filter((line) => /car online/.test(line)).length, 2);
    assert.equal(await second.evaluate(() => window.vantaglide.state), 'host-offline');
  });

  test('offers with the STUN and TURN servers the server lists', async (t) => {
    const iceServers = [
      { urls: ['stun:127.0.0.1:3478'] },
      { urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'car', credential: 'secret' },
    ];
    const server = await startServer({ iceServers });
    t.after(() => server.stop());
    const client = await signInHost(server);
    assert.equal((await client.next()).type, 'ice_servers');
    const code = await pairCode(client);
    const host = new HostSide(client);
    t.after(() => host.close());
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close());
    await enterCode(page, code);
    await host.waitForPayload('offer');
    const used = await page.evaluate(() => window.vantaglide.pc.getConfiguration().iceServers);
    assert.deepEqual(
      used.map(({ urls, username, credential }) => ({ urls, username, credential })),
      [{ urls: ['stun:127.0.0.1:3478'], username: '', credential: '' }, { ...iceServers[1] }],
    );
    assert.deepEqual(page.problems, []);
  });

  test('"Pair with another PC" asks before it forgets the pairing', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close());
    await enterCode(page, code);
    await host.waitForPayload('offer');
    await host.close();
    await waitForState(page, 'host-offline');

    const token = () => page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    const stored = await token();
    await page.click('#repair');
    await page.locator('#repair-confirm').waitFor();
    assert.match(await page.locator('#repair-question').textContent(), /Forget this PC\?/);
    await screenshot(page, 'repair-confirm');
    await page.click('#repair-cancel');
    assert.equal(await page.locator('#repair-confirm').isHidden(), true);
    assert.equal(await page.locator('#repair').isVisible(), true);
    assert.equal(await token(), stored);
    assert.equal(await carState(page), 'host-offline');

    await page.click('#repair');
    await page.click('#repair-yes');
    await page.locator('#pairing').waitFor();
    assert.equal(await token(), null);
    await server.waitForLog(/car offline/);
    assert.deepEqual(page.problems, []);
  });

  test('shows the server\'s refusals and returns to pairing when its token is unknown', async (t) => {
    const server = await serverFor(t);
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close());
    await page.locator('#pairing').waitFor();

    // No code has been issued, so any code is wrong; after five wrong codes
    // the server stops checking them.
    const errors = [];
    for (let i = 0; i < 6; i++) {
      await enterCode(page, '123456', { keypad: i % 2 === 0 });
      await eventually(async () => (await page.locator('#code-error').textContent()) !== '' || null, 'an error text');
      errors.push(await page.locator('#code-error').textContent());
      if (i === 0) await screenshot(page, 'pairing-error');
      assert.equal(await page.locator('#code').inputValue(), '', 'the digits are cleared for the next try');
      await enterCode(page, '1'); // typing again clears the error
      assert.equal(await page.locator('#code-error').textContent(), '');
      await page.click('#keypad button[data-key="clear"]');
    }
    assert.deepEqual(errors, [
      ...Array(5).fill(`Wrong or expired code. ${NEW_CODE_HINT}`),
      'Too many attempts, try again in a minute.',
    ]);

    // A token the server does not know (a pairing deleted there) leads back to pairing.
    await page.evaluate((key) => localStorage.setItem(key, 'A'.repeat(43)), TOKEN_KEY);
    await page.reload();
    await page.locator('#pairing').waitFor();
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY), null);
    assert.match(await page.locator('#code-error').textContent(), /no longer paired/);
    assert.deepEqual(page.problems, []);
  });
});

describe('streaming', () => {
  test('plays the answered stream, reports statistics and offers again when the video stops', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    host.peer = await openHostPeer(browser, server);
    t.after(() => host.peer.context().close());
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close());
    await enterCode(page, code);

    await waitForState(page, 'streaming', 20_000);
    assert.equal(await statusText(page), 'Streaming');
    assert.deepEqual(host.relayErrors, []);

    // The badge keeps off the picture's bottom-left corner, where the PC has its Start button.
    const badge = await page.locator('#status').boundingBox();
    assert.ok(badge.y + badge.height < 720 / 2, JSON.stringify(badge));

    // The full-screen button hides the browser's toolbars, then itself.
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement === document.documentElement);
    // The page hides it on 'fullscreenchange', an event that follows the change itself.
    await page.locator('#fullscreen').waitFor({ state: 'hidden' });
    await page.evaluate(() => document.exitFullscreen());
    await page.locator('#fullscreen').waitFor();
    // A few seconds into the stream the badge and the button are gone from the picture.
    await page.waitForFunction(() =>
      ['status', 'fullscreen'].every((id) => getComputedStyle(document.getElementById(id)).opacity === '0'),
    );
    assert.deepEqual(await host.peer.evaluate(() => window.hostPeer.dataChannels()), ['input']);

    const codec = await page.evaluate(async () => {
      const stats = await window.vantaglide.pc.getStats();
      let inbound;
      stats.forEach((e) => {
        if (e.type === 'inbound-rtp' && e.kind === 'video') inbound = e;
      });
      return stats.get(inbound.codecId)?.mimeType;
    });
    assert.equal(codec, 'video/H264');

    // Frames keep coming.
    const before = await inboundVideo(page);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const later = await inboundVideo(page);
    assert.ok(later.framesDecoded - before.framesDecoded >= 20, `${before.framesDecoded} -> ${later.framesDecoded}`);

    // The picture is the peer's pattern: four bars in their colours.
    const bars = await host.peer.evaluate(() => window.hostPeer.bars);
    const seen = await samplePixels(page, bars.map((_, i) => ({ x: (i + 0.5) / bars.length, y: 0.35 })));
    seen.forEach((rgb, i) => assert.ok(colourDistance(rgb, bars[i]) <= 48, `bar ${i}: ${rgb} vs ${bars[i]}`));
    await screenshot(page, 'streaming');
    // A wide car screen: the same picture, letter-boxed.
    await page.setViewportSize({ width: 1920, height: 720 });
    await screenshot(page, 'streaming-1920x720');

    // Statistics every second, with numbers under the agreed names.
    await eventually(() => host.payloads('stats').length >= 2, 'two "stats" payloads');
    for (const stats of host.payloads('stats')) {
      assert.deepEqual(Object.keys(stats).sort(), ['decode_ms', 'dropped', 'fps', 'jitter_ms', 'kind', 'loss_pct']);
      for (const [name, value] of Object.entries(stats)) {
        if (name !== 'kind') assert.ok(Number.isFinite(value) && value >= 0, `${name}: ${value}`);
      }
    }
    const last = host.payloads('stats').at(-1);
    assert.ok(last.fps > 0 && last.loss_pct <= 100, JSON.stringify(last));

    // The PC stops sending while the connection stays up: the page gives up on
    // the stream and offers again by itself, and the picture comes back.
    // A finger held on the picture is lifted on the PC when the page gives up.
    const offers = host.payloads('offer').length;
    const from = host.messages.length;
    await page.waitForFunction(() => window.vantaglide.inputOpen);
    await page.mouse.move(960, 360); // the middle of the 1920×720 window, bars left and right
    await page.mouse.down();
    await host.peer.evaluate(() => window.hostPeer.stopVideo());
    await waitForState(page, 'reconnecting', 15_000);
    assert.equal(await statusText(page), 'Reconnecting…');
    await page.mouse.up();
    const held = (await host.peer.evaluate(() => window.hostPeer.inputMessages())).map((text) => JSON.parse(text));
    assert.deepEqual(held, [
      { t: 'down', id: 0, x: 0.5, y: 0.5 },
      { t: 'up', id: 0 },
    ]);
    await host.waitForPayload('offer', { from, ms: 15_000 });
    assert.equal(host.payloads('offer').length, offers + 1);
    await waitForState(page, 'streaming', 20_000);
    assert.deepEqual(host.relayErrors, []);
    assert.deepEqual(page.problems, []);
  });

  test('says the PC could not start the picture when it answers but sends none, and streams once it does', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    host.peer = await openHostPeer(browser, server);
    t.after(() => host.peer.context().close());
    await host.peer.evaluate(() => window.hostPeer.sendVideo(false));
    const page = await openCarPage(browser, server);
    t.after(() => page.context().close());
    await enterCode(page, code);

    // The first try without a picture is just a reconnection; the second names the PC.
    await waitForState(page, 'reconnecting', 15_000);
    assert.equal(await page.locator('#notice-text').textContent(), 'Reconnecting…');
    await waitForState(page, 'no-picture', 15_000);
    assert.equal(host.payloads('offer').length, 2);
    assert.equal(await page.locator('#notice-text').textContent(), 'Your PC could not start the picture');
    await screenshot(page, 'no-picture');

    // It goes on offering behind the message, and the picture ends it.
    await host.waitForPayload('offer', { from: host.messages.length, ms: 15_000 });
    assert.equal(await carState(page), 'no-picture');
    await host.peer.evaluate(() => window.hostPeer.sendVideo(true));
    await waitForState(page, 'streaming', 20_000);
    assert.equal(await page.locator('#notice').isHidden(), true);
    assert.deepEqual(host.relayErrors, []);
    assert.deepEqual(page.problems, []);
  });

  test('sends taps, drags, the wheel and two-finger pans on the picture as input messages', async (t) => {
    const server = await serverFor(t);
    const { host, code } = await hostWithCode(t, server);
    host.peer = await openHostPeer(browser, server);
    t.after(() => host.peer.context().close());
    // The peer's 640×360 picture in a 1280×800 window: 1280×720 with bars of 40 above and below.
    const page = await openCarPage(browser, server, { width: 1280, height: 800, hasTouch: true });
    t.after(() => page.context().close());
    await enterCode(page, code);
    await waitForState(page, 'streaming', 20_000);
    await page.waitForFunction(() => window.vantaglide.inputOpen);
    const size = await page.evaluate(() => [video.videoWidth, video.videoHeight]);
    assert.equal(size[0] * 9, size[1] * 16, `a 16:9 picture, not ${size}`);

    // What the PC receives from here on, once `done` holds for it.
    const received = () => host.peer.evaluate(() => window.hostPeer.inputMessages());
    const inputAfter = async (action, done) => {
      const from = (await received()).length;
      await action();
      return eventually(async () => {
        const texts = (await received()).slice(from);
        const messages = texts.map((text) => JSON.parse(text));
        return done(messages) ? { texts, messages } : null;
      }, 'the input messages');
    };
    const lastIs = (kind) => (messages) => messages.at(-1)?.t === kind;
    const touch = await page.context().newCDPSession(page);
    const fingers = (type, points) =>
      touch.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });

    // The mouse: moves without a button and a click in the bar send nothing; a click in the middle.
    let { messages } = await inputAfter(async () => {
      await page.mouse.move(100, 300, { steps: 5 });
      await page.mouse.click(640, 20);
      await page.mouse.click(640, 400);
    }, lastIs('up'));
    assert.deepEqual(messages, [
      { t: 'down', id: 0, x: 0.5, y: 0.5 },
      { t: 'up', id: 0 },
    ]);

    // A drag from a quarter to three quarters of the picture.
    let texts;
    ({ texts, messages } = await inputAfter(async () => {
      await page.mouse.move(320, 220);
      await page.mouse.down();
      await page.mouse.move(960, 580, { steps: 12 });
      await page.mouse.up();
    }, lastIs('up')));
    assert.deepEqual(messages[0], { t: 'down', id: 0, x: 0.25, y: 0.25 });
    assert.deepEqual(messages.at(-2), { t: 'move', id: 0, x: 0.75, y: 0.75 });
    assert.deepEqual(messages.at(-1), { t: 'up', id: 0 });
    const moves = messages.slice(1, -1);
    assert.ok(moves.length >= 1 && moves.length <= 12 && moves.every((m) => m.t === 'move' && m.id === 0), texts.join());
    assert.ok(moves.every((m, i) => i === 0 || m.x > moves[i - 1].x), 'moves in order');
    assert.ok(texts.every((text) => text.length <= 256 && text === JSON.stringify(JSON.parse(text))));

    // The wheel: two notches down and half a notch left, in whole wheel units.
    const sum = (list, key) => list.filter((m) => m.t === 'scroll').reduce((total, m) => total + m[key], 0);
    ({ messages } = await inputAfter(async () => {
      await page.mouse.move(640, 400);
      await page.mouse.wheel(0, 240);
      await page.mouse.wheel(-60, 0);
    }, (list) => sum(list, 'dy') >= 240 && sum(list, 'dx') <= -60));
    assert.ok(messages.every((m) => m.t === 'scroll'), JSON.stringify(messages));
    assert.deepEqual([sum(messages, 'dx'), sum(messages, 'dy')], [-60, 240]);

    // A finger: one in the bar below the picture is ignored, then a tap at 3/4, 1/4.
    ({ messages } = await inputAfter(async () => {
      await fingers('touchStart', [[640, 780]]);
      await fingers('touchEnd', []);
      await fingers('touchStart', [[960, 220]]);
      await fingers('touchEnd', []);
    }, lastIs('up')));
    assert.deepEqual(messages, [
      { t: 'down', id: 0, x: 0.75, y: 0.25 },
      { t: 'up', id: 0 },
    ]);

    // Two fingers pushed up together: two contacts until the pan is recognised,
    // then both lift and the rest of the way scrolls down (the content follows).
    ({ texts, messages } = await inputAfter(async () => {
      await fingers('touchStart', [[500, 500], [700, 500]]);
      for (let step = 1; step <= 10; step++) {
        await fingers('touchMove', [[500, 500 - step * 10], [700, 500 - step * 10]]);
      }
      await fingers('touchEnd', []);
    }, (list) => list.filter((m) => m.t === 'up').length === 2 && sum(list, 'dy') >= 100));
    assert.deepEqual(messages.slice(0, 2), [
      { t: 'down', id: 0, x: 0.3906, y: 0.6389 },
      { t: 'down', id: 1, x: 0.5469, y: 0.6389 },
    ]);
    const lastUp = messages.findLastIndex((m) => m.t === 'up');
    assert.ok(messages.slice(2, lastUp).every((m) => m.t === 'move' || m.t === 'up'), texts.join());
    const scrolls = messages.slice(lastUp + 1);
    assert.ok(scrolls.length >= 1 && scrolls.every((m) => m.t === 'scroll' && m.dx === 0), texts.join());
    assert.ok(sum(scrolls, 'dy') >= 100 && sum(scrolls, 'dy') <= 180, texts.join());
    // Lifting the fingers after the pan sends nothing more.
    const total = (await received()).length;
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await received()).length, total);
    assert.deepEqual(page.problems, []);
  });
});
