// The car page's browser-free decisions, run in Node.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  Backoff,
  InputTracker,
  PlaybackMonitor,
  NEW_CODE_HINT,
  PAIRING_FAILED,
  codeDigits,
  inputMessage,
  pictureFraction,
  pairingRefusal,
  pictureRect,
  preferH264,
  viewportPixels,
  wantedFps,
  wheelUnits,
} from '../public/car-core.js';

test('preferH264 puts packetization mode 1 with 42e01f first and keeps the rest in order', () => {
  const codec = (mimeType, sdpFmtpLine) => ({ mimeType, sdpFmtpLine });
  const vp8 = codec('video/VP8');
  const rtx = codec('video/rtx', 'apt=96');
  const baselineMode1 = codec('video/H264', 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f');
  const baselineMode0 = codec('video/H264', 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f');
  const constrainedMode1 = codec('video/H264', 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f');
  const constrainedMode0 = codec('video/H264', 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f');
  const mainMode1 = codec('video/H264', 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f');
  const av1 = codec('video/AV1', 'level-idx=5;profile=0;tier=0');

  assert.deepEqual(
    preferH264([vp8, rtx, baselineMode1, baselineMode0, constrainedMode1, constrainedMode0, mainMode1, av1]),
    [constrainedMode1, baselineMode1, mainMode1, baselineMode0, constrainedMode0, vp8, rtx, av1],
  );
  // Case and missing format lines do not throw or reorder wrongly.
  const upper = codec('video/h264', 'PACKETIZATION-MODE=1;PROFILE-LEVEL-ID=42E01F');
  assert.deepEqual(preferH264([codec('video/H264'), vp8, upper]), [upper, codec('video/H264'), vp8]);
  assert.deepEqual(preferH264([]), []);
});

test('viewport, frame rate and code input', () => {
  assert.deepEqual(viewportPixels(1280, 720, 1), { w: 1280, h: 720 });
  assert.deepEqual(viewportPixels(1280, 720, 1.5), { w: 1920, h: 1080 });
  assert.deepEqual(viewportPixels(853.33, 480.2, 2.25), { w: 1920, h: 1080 });
  assert.deepEqual(viewportPixels(800, 600, 0), { w: 800, h: 600 });

  const fps = [
    ['', 30],
    ['?fps=60', 60],
    ['?fps=45', 45],
    ['?fps=120', 60],
    ['?fps=10', 30],
    ['?fps=abc', 30],
    ['?fps=59.9', 30],
    ['?fps=-60', 30],
    ['?x=1&fps=50', 50],
  ];
  for (const [search, expected] of fps) assert.equal(wantedFps(search), expected, search);

  const codes = [
    ['123456', '123456'],
    ['123 456', '123456'],
    ['12-34-56-78', '123456'],
    ['code: 042 917\n', '042917'],
    ['abc', ''],
  ];
  for (const [typed, expected] of codes) assert.equal(codeDigits(typed), expected, typed);

  const refusals = [
    ['wrong or expired code', `Wrong or expired code. ${NEW_CODE_HINT}`],
    ['too many attempts, try again in a minute', 'Too many attempts, try again in a minute.'],
    ['the server could not save the pairing', `The server could not save the pairing. ${NEW_CODE_HINT}`],
    // Texts the page does not know never reach the screen.
    ['pair or authenticate first', PAIRING_FAILED],
    ['<b>surprise</b>', PAIRING_FAILED],
    ['', PAIRING_FAILED],
    [undefined, PAIRING_FAILED],
  ];
  for (const [text, shown] of refusals) assert.equal(pairingRefusal(text), shown, text);
});

test('Backoff doubles up to its limit and starts over after reset', () => {
  const backoff = new Backoff({ initialMs: 1000, maxMs: 15000 });
  assert.deepEqual(Array.from({ length: 7 }, () => backoff.next()), [1000, 2000, 4000, 8000, 15000, 15000, 15000]);
  backoff.reset();
  assert.equal(backoff.next(), 1000);
});

describe('PlaybackMonitor', () => {
  // An inbound-rtp entry with the counters a test cares about.
  const inbound = (fields) => ({
    framesDecoded: 0,
    framesDropped: 0,
    totalDecodeTime: 0,
    packetsReceived: 0,
    packetsLost: 0,
    jitter: 0,
    freezeCount: 0,
    ...fields,
  });

  test('reports the interval between two samples', () => {
    const monitor = new PlaybackMonitor(0);
    const first = monitor.sample(
      inbound({ framesDecoded: 100, framesDropped: 2, totalDecodeTime: 0.5, packetsReceived: 1000, packetsLost: 5 }),
      1000,
    );
    assert.equal(first.stats, null, 'nothing to compare the first sample with');

    const second = monitor.sample(
      inbound({
        framesDecoded: 130,
        framesDropped: 3,
        totalDecodeTime: 0.62,
        packetsReceived: 1294,
        packetsLost: 11,
        jitter: 0.0042,
      }),
      2000,
    );
    assert.deepEqual(second.stats, { fps: 30, dropped: 1, decode_ms: 4, jitter_ms: 4.2, loss_pct: 2 });
    assert.equal(second.keyframe, false);
    assert.equal(second.restart, false);

    // The browser's own frame rate wins; shrinking loss counts as none.
    const third = monitor.sample(
      inbound({
        framesDecoded: 160,
        framesDropped: 3,
        totalDecodeTime: 0.74,
        packetsReceived: 1594,
        packetsLost: 9,
        framesPerSecond: 29.5,
      }),
      3000,
    );
    assert.deepEqual(third.stats, { fps: 29.5, dropped: 0, decode_ms: 4, jitter_ms: 0, loss_pct: 0 });
  });

  test('computes the frame rate from decoded frames over the real interval, and zero without frames', () => {
    const monitor = new PlaybackMonitor(0);
    monitor.sample(inbound({ framesDecoded: 0, packetsReceived: 10 }), 1000);
    assert.equal(monitor.sample(inbound({ framesDecoded: 60, packetsReceived: 200 }), 3000).stats.fps, 30);
    const idle = monitor.sample(inbound({ framesDecoded: 60, packetsReceived: 200 }), 4000).stats;
    assert.deepEqual(idle, { fps: 0, dropped: 0, decode_ms: 0, jitter_ms: 0, loss_pct: 0 });
  });

  test('reports nothing while the stream warms up', () => {
    const monitor = new PlaybackMonitor(0, { warmupMs: 2500 });
    const reports = [1000, 2000, 3000, 4000].map(
      (t) => monitor.sample(inbound({ framesDecoded: t / 40, packetsReceived: t }), t).stats,
    );
    assert.deepEqual(reports.map((r) => r !== null), [false, false, true, true]);
  });

  test('asks for a keyframe when packets arrive but nothing decodes, at most every two seconds', () => {
    const monitor = new PlaybackMonitor(0);
    let packets = 0;
    const step = (t, decoded) => {
      packets += 100;
      return monitor.sample(inbound({ framesDecoded: decoded, packetsReceived: packets }), t).keyframe;
    };
    // No frame yet after the first second of packets: the first keyframe never came.
    assert.deepEqual([step(500, 0), step(1000, 0), step(1500, 0), step(2500, 0), step(3000, 0)], [false, true, false, false, true]);
    // Decoding resumes: no more requests.
    assert.deepEqual([step(4000, 30), step(5000, 60), step(6000, 90)], [false, false, false]);
    // It stalls again: one request once a second has passed without a frame.
    assert.deepEqual([step(6500, 90), step(7000, 90)], [false, true]);
  });

  test('asks for a keyframe after a freeze even while frames decode', () => {
    const monitor = new PlaybackMonitor(0);
    monitor.sample(inbound({ framesDecoded: 30, packetsReceived: 300 }), 1000);
    const frozen = monitor.sample(inbound({ framesDecoded: 45, packetsReceived: 600, freezeCount: 1 }), 2000);
    assert.equal(frozen.keyframe, true);
    assert.equal(monitor.sample(inbound({ framesDecoded: 75, packetsReceived: 900, freezeCount: 1 }), 3000).keyframe, false);
  });

  test('gives up on a stream when no packet arrived for six seconds, but not while they flow', () => {
    const flowing = new PlaybackMonitor(0);
    for (let t = 1000; t <= 20_000; t += 1000) {
      const result = flowing.sample(inbound({ framesDecoded: t / 33, packetsReceived: t }), t);
      assert.equal(result.restart, false, `at ${t}`);
    }

    const stopped = new PlaybackMonitor(0);
    stopped.sample(inbound({ framesDecoded: 30, packetsReceived: 300 }), 1000);
    const restarts = [];
    for (let t = 2000; t <= 7000; t += 1000) {
      restarts.push(stopped.sample(inbound({ framesDecoded: 30, packetsReceived: 300 }), t).restart);
    }
    assert.deepEqual(restarts, [false, false, false, false, false, true]);
    // Stopped packets are no reason for a keyframe request.
    assert.equal(stopped.sample(inbound({ framesDecoded: 30, packetsReceived: 300 }), 9000).keyframe, false);

    // A connection that never gets an inbound video entry at all.
    const silent = new PlaybackMonitor(0);
    assert.equal(silent.sample(null, 5000).restart, false);
    assert.equal(silent.sample(null, 6000).restart, true);
  });

  test('gives up sooner on a stream whose first packet never came, but not on one that paused', () => {
    const options = { noPacketsMs: 6000, firstPacketMs: 4000 };
    const never = new PlaybackMonitor(0, options);
    assert.deepEqual([1000, 3000, 4000].map((t) => never.sample(null, t).restart), [false, false, true]);
    const emptyEntry = new PlaybackMonitor(0, options);
    assert.equal(emptyEntry.sample(inbound({}), 4000).restart, true);

    // One packet in the first second: from then on the six seconds of a running stream count.
    const started = new PlaybackMonitor(0, options);
    started.sample(inbound({ packetsReceived: 5 }), 1000);
    const restarts = [2000, 4000, 6000, 7000].map(
      (t) => started.sample(inbound({ packetsReceived: 5 }), t).restart,
    );
    assert.deepEqual(restarts, [false, false, false, true]);
  });
});

describe('input', () => {
  // A 1920×1080 picture in a 1280×800 element: scaled to 1280×720, bars of 40 above and below.
  const element = { left: 0, top: 0, width: 1280, height: 800 };
  const picture = pictureRect(element, 1920, 1080);
  const parse = (messages) => messages.map((m) => JSON.parse(m));
  const finger = (pointerId, clientX, clientY) => ({ pointerId, pointerType: 'touch', button: 0, clientX, clientY });
  const mouse = (clientX, clientY, button = 0) => ({ pointerId: 1, pointerType: 'mouse', button, clientX, clientY });

  test('positions are fractions of the letter-boxed picture, and the bars are no picture', () => {
    assert.deepEqual(picture, { left: 0, top: 40, width: 1280, height: 720 });
    const points = [
      [640, 400, { x: 0.5, y: 0.5, inside: true }],
      [0, 40, { x: 0, y: 0, inside: true }],
      [1280, 760, { x: 1, y: 1, inside: true }],
      [320, 220, { x: 0.25, y: 0.25, inside: true }],
      [640, 20, { x: 0.5, y: 0, inside: false }],
      [640, 790, { x: 0.5, y: 1, inside: false }],
      [1400, 400, { x: 1, y: 0.5, inside: false }],
    ];
    for (const [cx, cy, expected] of points) assert.deepEqual(pictureFraction(picture, cx, cy), expected, `${cx},${cy}`);

    // A 4:3 picture in a wide element that is not at the page's corner: bars left and right.
    const pillar = pictureRect({ left: 100, top: 50, width: 1600, height: 600 }, 640, 480);
    assert.deepEqual(pillar, { left: 500, top: 50, width: 800, height: 600 });
    assert.deepEqual(pictureFraction(pillar, 1300, 650), { x: 1, y: 1, inside: true });
    assert.equal(pictureFraction(pillar, 450, 300).inside, false);
    // An edge that rounding puts a hair outside is still the picture.
    const odd = pictureRect({ left: 0, top: 0, width: 1000, height: 700 }, 1366, 768);
    assert.equal(pictureFraction(odd, 1000, odd.top + odd.height).inside, true);

    assert.equal(pictureRect(element, 0, 0), null, 'no picture before the first frame');
    assert.equal(pictureRect({ ...element, width: 0 }, 1920, 1080), null);
  });

  test('messages are compact JSON of at most 256 bytes with four decimals and whole scroll units', () => {
    assert.equal(inputMessage.down(9, 1 / 3, 0.99996), '{"t":"down","id":9,"x":0.3333,"y":1}');
    assert.equal(inputMessage.move(0, 0.00004, 0.1), '{"t":"move","id":0,"x":0,"y":0.1}');
    assert.equal(inputMessage.up(7), '{"t":"up","id":7}');
    assert.equal(inputMessage.scroll(-2500.7, 12.9), '{"t":"scroll","dx":-2000,"dy":12}');
    const longest = [inputMessage.down(9, 0.12345, 0.98765), inputMessage.scroll(-1999.9, -1999.9)];
    for (const message of longest) assert.ok(Buffer.byteLength(message) <= 256, message);
  });

  test('wheel deltas become wheel units by delta mode; Ctrl+wheel is no scroll', () => {
    const cases = [
      [{ deltaX: 0, deltaY: 120, deltaMode: 0 }, { dx: 0, dy: 120 }],
      [{ deltaX: -53, deltaY: 0.5, deltaMode: 0 }, { dx: -53, dy: 0.5 }],
      [{ deltaX: 0, deltaY: -3, deltaMode: 1 }, { dx: 0, dy: -120 }],
      [{ deltaX: 1, deltaY: 1, deltaMode: 2 }, { dx: 120, dy: 120 }],
      [{ deltaX: NaN, deltaY: 100 }, { dx: 0, dy: 100 }],
    ];
    for (const [event, expected] of cases) assert.deepEqual(wheelUnits(event), expected, JSON.stringify(event));
    assert.equal(wheelUnits({ deltaX: 0, deltaY: 100, ctrlKey: true }), null);

    // Fractions add up across frames; one frame's sum is held to ±2000.
    const input = new InputTracker(0);
    const frames = [];
    for (let i = 1; i <= 3; i++) {
      input.wheel({ deltaX: 0, deltaY: 0.4, deltaMode: 0 });
      frames.push(parse(input.frame(i * 16)));
    }
    assert.deepEqual(frames, [[], [], [{ t: 'scroll', dx: 0, dy: 1 }]]);
    input.wheel({ deltaX: -90, deltaY: 30, deltaMode: 1 });
    input.wheel({ deltaX: 0, deltaY: 30, deltaMode: 1 });
    assert.deepEqual(parse(input.frame(100)), [{ t: 'scroll', dx: -2000, dy: 2000 }]);
    assert.deepEqual(input.frame(116), [], 'the excess is dropped, not sent later');
  });

  test('contacts take the lowest free id; an eleventh finger, a start in the bars and idle mouse moves send nothing', () => {
    const input = new InputTracker(0);
    const downs = [];
    for (let p = 0; p < 11; p++) downs.push(...parse(input.down(finger(100 + p, 100 + p * 50, 400), picture)));
    assert.deepEqual(downs.map((m) => m.id), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    assert.deepEqual(input.move(finger(110, 700, 500), picture), []);
    assert.deepEqual(input.frame(16), [], 'the ignored finger does not move anything');
    assert.deepEqual(parse(input.up(103)), [{ t: 'up', id: 3 }]);
    assert.deepEqual(parse(input.up(110)), [], 'the ignored finger has nothing to lift');
    assert.deepEqual(parse(input.down(finger(111, 640, 400), picture)), [{ t: 'down', id: 3, x: 0.5, y: 0.5 }]);
    assert.deepEqual(input.down(finger(112, 640, 20), picture), [], 'in the bar above the picture');
    assert.deepEqual(input.down(finger(113, 640, 400), null), [], 'no picture yet');

    // The mouse is contact 0, only with its main button down.
    const desk = new InputTracker(0);
    assert.deepEqual(desk.move(mouse(640, 400), picture), []);
    assert.deepEqual(desk.down(mouse(640, 400, 2), picture), [], 'the right button');
    assert.deepEqual(desk.frame(16), []);
    assert.deepEqual(parse(desk.down(mouse(320, 220), picture)), [{ t: 'down', id: 0, x: 0.25, y: 0.25 }]);
    desk.move(mouse(960, 580), picture);
    assert.deepEqual(parse(desk.up(1)), [{ t: 'move', id: 0, x: 0.75, y: 0.75 }, { t: 'up', id: 0 }]);
    assert.deepEqual(desk.frame(32), [], 'the move went out before the up, and only once');
    // A drag out of the picture is held at its edge.
    desk.down(mouse(640, 400), picture);
    desk.move(mouse(-50, 900), picture);
    assert.deepEqual(parse(desk.frame(48)), [{ t: 'move', id: 0, x: 0, y: 1 }]);
  });

  test('moves are coalesced to one per contact and frame; releaseAll lifts every contact in id order', () => {
    const input = new InputTracker(0);
    input.down(finger(7, 100, 100), picture);
    input.down(finger(8, 200, 100), picture);
    for (let i = 1; i <= 5; i++) {
      input.move(finger(8, 200 + i * 88, 400), picture);
      input.move(finger(7, 100, 40 + i * 36), picture);
    }
    assert.equal(input.waiting, true);
    assert.deepEqual(parse(input.frame(16)), [
      { t: 'move', id: 1, x: 0.5, y: 0.5 },
      { t: 'move', id: 0, x: 0.0781, y: 0.25 },
    ]);
    assert.equal(input.waiting, false);

    input.move(finger(8, 640, 400), picture);
    assert.deepEqual(parse(input.releaseAll()), [
      { t: 'up', id: 0 },
      { t: 'move', id: 1, x: 0.5, y: 0.5 },
      { t: 'up', id: 1 },
    ]);
    assert.deepEqual(input.move(finger(7, 300, 300), picture), [], 'released pointers are forgotten');
    assert.deepEqual(input.up(7), []);
    assert.deepEqual(parse(input.down(finger(9, 640, 400), picture)).map((m) => m.id), [0]);
  });

  test('ten fingers moving every frame stay within the rate budget; downs and ups are never held back', () => {
    const input = new InputTracker(0, { perSecond: 240, burst: 30 });
    const sent = []; // [ms, message]
    const at = (ms, messages) => sent.push(...messages.map((m) => [ms, JSON.parse(m)]));
    for (let p = 0; p < 10; p++) at(0, input.down(finger(p, 100 + p * 100, 400), picture));
    for (let ms = 16; ms <= 3000; ms += 16) {
      for (let p = 0; p < 10; p++) input.move(finger(p, 100 + p * 100, 100 + (ms % 600)), picture);
      input.wheel({ deltaX: 0, deltaY: 10 });
      at(ms, input.frame(ms));
    }
    for (let p = 0; p < 10; p++) at(3000, input.up(p));

    for (let second = 0; second < 3; second++) {
      const count = sent.filter(([ms]) => ms >= second * 1000 && ms < (second + 1) * 1000).length;
      assert.ok(count <= 240 + 30 + 10, `second ${second}: ${count} messages`);
      assert.ok(count >= 200, `second ${second}: ${count} messages`);
    }
    const kinds = sent.map(([, m]) => m.t);
    assert.equal(kinds.filter((t) => t === 'down').length, 10);
    assert.equal(kinds.filter((t) => t === 'up').length, 10);
    assert.ok(kinds.includes('scroll'));
    // Every contact still moves: the oldest waiting move goes first.
    for (let id = 0; id < 10; id++) {
      assert.ok(sent.filter(([, m]) => m.t === 'move' && m.id === id).length >= 50, `contact ${id}`);
    }
  });

  test('two fingers moving the same way become a scroll; a pinch stays two contacts', () => {
    const pan = new InputTracker(0);
    pan.down(finger(1, 500, 300), picture);
    pan.down(finger(2, 700, 300), picture);
    // A little movement is still touch.
    pan.move(finger(1, 500, 295), picture);
    pan.move(finger(2, 700, 295), picture);
    assert.deepEqual(parse(pan.frame(16)).map((m) => m.t), ['move', 'move']);
    // Past the threshold, upwards: both contacts lift and the fingers scroll.
    assert.deepEqual(pan.move(finger(1, 500, 285), picture), []);
    assert.deepEqual(parse(pan.move(finger(2, 702, 285), picture)), [
      { t: 'move', id: 0, x: 0.3906, y: 0.3403 },
      { t: 'up', id: 0 },
      { t: 'move', id: 1, x: 0.5484, y: 0.3403 },
      { t: 'up', id: 1 },
    ]);
    pan.move(finger(1, 500, 235), picture);
    pan.move(finger(2, 702, 235), picture);
    assert.deepEqual(parse(pan.frame(32)), [{ t: 'scroll', dx: 0, dy: 100 }], 'content follows the fingers up');
    pan.move(finger(1, 520, 240), picture);
    pan.move(finger(2, 722, 240), picture);
    assert.deepEqual(parse(pan.frame(48)), [{ t: 'scroll', dx: -40, dy: -10 }]);
    // A third finger during the pan is ignored; lifting ends the pan without more ups.
    assert.deepEqual(pan.down(finger(3, 900, 300), picture), []);
    assert.deepEqual(pan.up(1), []);
    pan.move(finger(2, 722, 100), picture);
    assert.deepEqual(pan.frame(64), [], 'the finger left behind does nothing');
    assert.deepEqual(pan.up(2), []);
    assert.deepEqual(parse(pan.down(finger(4, 640, 400), picture)).map((m) => m.id), [0], 'all ids are free again');

    const pinch = new InputTracker(0);
    pinch.down(finger(1, 600, 400), picture);
    pinch.down(finger(2, 700, 400), picture);
    for (let step = 1; step <= 5; step++) {
      pinch.move(finger(1, 600 - step * 10, 400), picture);
      pinch.move(finger(2, 700 + step * 10, 400), picture);
      assert.deepEqual(parse(pinch.frame(step * 16)).map((m) => `${m.t}${m.id}`), ['move0', 'move1'], `step ${step}`);
    }
    // Once decided, moving together later does not turn it into a scroll.
    pinch.move(finger(1, 550, 300), picture);
    assert.deepEqual(parse(pinch.move(finger(2, 750, 300), picture)), []);
    assert.deepEqual(parse(pinch.up(2)).map((m) => m.t), ['move', 'up']);
  });
});
