// The car page's browser-free decisions, run in Node.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  Backoff,
  PlaybackMonitor,
  asSentence,
  codeDigits,
  preferH264,
  viewportPixels,
  wantedFps,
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

  assert.equal(asSentence('wrong or expired code'), 'Wrong or expired code.');
  assert.equal(asSentence('too many attempts, try again in a minute'), 'Too many attempts, try again in a minute.');
  assert.equal(asSentence('Done!'), 'Done!');
  assert.equal(asSentence(''), '');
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
});
