// The car viewer's decisions that need no browser: codec order, viewport size,
// pairing-code input, back-off delays and the playback monitor that turns
// getStats() samples into "stats" reports, keyframe requests and restarts.
// car.js wires them to the page; the browser tests also load this file in Node.

export const CODE_LENGTH = 6;
export const DEFAULT_FPS = 30;
export const MIN_FPS = 30;
export const MAX_FPS = 60;

// H.264 in packetization mode 1 first, Constrained Baseline (42e01f) ahead of the
// other profiles, then every other H.264 entry, then the remaining codecs as the
// browser listed them (so a host without H.264 could still answer with another).
export function preferH264(codecs) {
  const rank = (codec) => {
    if (codec.mimeType.toLowerCase() !== 'video/h264') return 3;
    const fmtp = (codec.sdpFmtpLine ?? '').toLowerCase();
    if (!/(^|;)\s*packetization-mode=1\b/.test(fmtp)) return 2;
    return /(^|;)\s*profile-level-id=42e01f\b/.test(fmtp) ? 0 : 1;
  };
  return codecs
    .map((codec, index) => ({ codec, index, rank: rank(codec) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.codec);
}

// The video area in device pixels, which is what the host should encode.
export function viewportPixels(cssWidth, cssHeight, devicePixelRatio = 1) {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { w: Math.round(cssWidth * ratio), h: Math.round(cssHeight * ratio) };
}

// The frame rate asked of the host: `?fps=` when it is a whole number, held to
// the 30 to 60 frames/s that the host streams at; 30 otherwise.
export function wantedFps(search) {
  const text = new URLSearchParams(search).get('fps');
  if (text === null || !/^\d{1,3}$/.test(text.trim())) return DEFAULT_FPS;
  return Math.min(MAX_FPS, Math.max(MIN_FPS, Number(text)));
}

// What remains of typed or pasted text as a pairing code: its digits, at most six.
export const codeDigits = (text) => String(text).replace(/\D+/g, '').slice(0, CODE_LENGTH);

// The server's short lower-case error texts as a sentence for the screen.
export function asSentence(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '';
  const first = trimmed[0].toUpperCase() + trimmed.slice(1);
  return /[.!?…]$/.test(first) ? first : `${first}.`;
}

// Exponential back-off: initial, 2×, 4×, … up to max. reset() starts over.
export class Backoff {
  constructor({ initialMs = 1000, maxMs = 15000 } = {}) {
    this.initialMs = initialMs;
    this.maxMs = maxMs;
    this.attempts = 0;
  }

  next() {
    const delay = Math.min(this.maxMs, this.initialMs * 2 ** this.attempts);
    this.attempts = Math.min(this.attempts + 1, 30);
    return delay;
  }

  reset() {
    this.attempts = 0;
  }
}

// Watches the inbound video of one peer connection, one sample a second.
//
// sample(inbound, nowMs) takes the "inbound-rtp" video entry of getStats()
// (or null while there is none) and returns:
//   stats     the "stats" payload members for the interval since the previous
//             sample, or null for the first sample (there is nothing to compare)
//   keyframe  true when the host should send a keyframe: packets keep arriving
//             but no frame was decoded for stallMs, or the decoder reported a
//             freeze; at most once per keyframeGapMs
//   restart   true when no packet arrived for noPacketsMs: the stream is gone
//             and only a new offer brings it back
export class PlaybackMonitor {
  constructor(nowMs, { stallMs = 1000, keyframeGapMs = 2000, noPacketsMs = 6000 } = {}) {
    this.stallMs = stallMs;
    this.keyframeGapMs = keyframeGapMs;
    this.noPacketsMs = noPacketsMs;
    this.previous = null;
    this.lastProgressMs = nowMs;
    this.lastPacketMs = nowMs;
    this.lastKeyframeMs = -Infinity;
  }

  sample(inbound, nowMs) {
    const current = inbound ? readCounters(inbound) : null;
    const previous = this.previous;
    if (current) this.previous = { ...current, atMs: nowMs };

    let stats = null;
    let packetsArrived = false;
    let freeze = false;
    if (current && previous) {
      const seconds = Math.max((nowMs - previous.atMs) / 1000, 0.001);
      const decoded = Math.max(0, current.framesDecoded - previous.framesDecoded);
      const received = Math.max(0, current.packetsReceived - previous.packetsReceived);
      // packetsLost may shrink when late duplicates arrive; a negative loss is none.
      const lost = Math.max(0, current.packetsLost - previous.packetsLost);
      const decodeSeconds = Math.max(0, current.totalDecodeTime - previous.totalDecodeTime);
      stats = {
        fps: round2(Number.isFinite(inbound.framesPerSecond) ? inbound.framesPerSecond : decoded / seconds),
        dropped: Math.max(0, current.framesDropped - previous.framesDropped),
        decode_ms: decoded > 0 ? round2((decodeSeconds / decoded) * 1000) : 0,
        jitter_ms: round2(current.jitter * 1000),
        loss_pct: received + lost > 0 ? round2((lost / (received + lost)) * 100) : 0,
      };
      packetsArrived = received > 0;
      if (decoded > 0) this.lastProgressMs = nowMs;
      freeze = current.freezeCount > previous.freezeCount;
    } else if (current && current.packetsReceived > 0) {
      // The first sample of a stream: packets came since the connection opened.
      packetsArrived = true;
      if (current.framesDecoded > 0) this.lastProgressMs = nowMs;
    }
    if (packetsArrived) this.lastPacketMs = nowMs;

    const stalled = packetsArrived && nowMs - this.lastProgressMs >= this.stallMs;
    let keyframe = false;
    if ((stalled || freeze) && nowMs - this.lastKeyframeMs >= this.keyframeGapMs) {
      keyframe = true;
      this.lastKeyframeMs = nowMs;
    }
    const restart = nowMs - this.lastPacketMs >= this.noPacketsMs;
    return { stats, keyframe, restart };
  }
}

function readCounters(inbound) {
  const number = (value) => (Number.isFinite(value) ? value : 0);
  return {
    framesDecoded: number(inbound.framesDecoded),
    framesDropped: number(inbound.framesDropped),
    totalDecodeTime: number(inbound.totalDecodeTime),
    packetsReceived: number(inbound.packetsReceived),
    packetsLost: number(inbound.packetsLost),
    jitter: number(inbound.jitter),
    freezeCount: number(inbound.freezeCount),
  };
}

const round2 = (value) => Math.round(value * 100) / 100;
