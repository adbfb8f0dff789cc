// The car viewer's decisions that need no browser: codec order, viewport size,
// pairing-code input, back-off delays, the playback monitor that turns
// getStats() samples into "stats" reports, keyframe requests and restarts, and
// the input tracker that turns pointer and wheel events into the messages of
// the "input" channel. car.js wires them to the page; the browser tests also
// load this file in Node.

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

// Where a driver gets a new pairing code, said wherever a code failed.
export const NEW_CODE_HINT = 'On your PC, choose Pair a car… in the VantaGlide tray menu for a new code.';

// What the page says when the server refuses a code. Only texts the page knows are shown;
// anything else (a server of another version, a protocol slip) gets the page's own sentence.
const PAIRING_REFUSALS = new Map([
  ['wrong or expired code', `Wrong or expired code. ${NEW_CODE_HINT}`],
  ['too many attempts, try again in a minute', 'Too many attempts, try again in a minute.'],
  ['the server could not save the pairing', `The server could not save the pairing. ${NEW_CODE_HINT}`],
]);
export const PAIRING_FAILED = 'Pairing did not work. Enter the code again.';

export const pairingRefusal = (serverText) => PAIRING_REFUSALS.get(String(serverText ?? '').trim()) ?? PAIRING_FAILED;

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
//             and during the first warmupMs: a stream's first second or two runs
//             below its frame rate while the encoder settles, and reporting that
//             would only make the host cut the bitrate of every new stream
//   keyframe  true when the host should send a keyframe: packets keep arriving
//             but no frame was decoded for stallMs, or the decoder reported a
//             freeze; at most once per keyframeGapMs
//   restart   true when no packet arrived for noPacketsMs: the stream is gone
//             and only a new offer brings it back; or when the stream never
//             sent a packet within firstPacketMs: the PC answered but could
//             not start its picture
export class PlaybackMonitor {
  constructor(
    nowMs,
    { stallMs = 1000, keyframeGapMs = 2000, noPacketsMs = 6000, firstPacketMs = noPacketsMs, warmupMs = 0 } = {},
  ) {
    this.startMs = nowMs;
    this.warmupMs = warmupMs;
    this.stallMs = stallMs;
    this.keyframeGapMs = keyframeGapMs;
    this.noPacketsMs = noPacketsMs;
    this.firstPacketMs = firstPacketMs;
    this.anyPacket = false;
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
    if (packetsArrived) {
      this.lastPacketMs = nowMs;
      this.anyPacket = true;
    }

    const stalled = packetsArrived && nowMs - this.lastProgressMs >= this.stallMs;
    let keyframe = false;
    if ((stalled || freeze) && nowMs - this.lastKeyframeMs >= this.keyframeGapMs) {
      keyframe = true;
      this.lastKeyframeMs = nowMs;
    }
    const restart = this.anyPacket
      ? nowMs - this.lastPacketMs >= this.noPacketsMs
      : nowMs - this.startMs >= this.firstPacketMs;
    if (nowMs - this.startMs < this.warmupMs) stats = null;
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

// ---------------------------------------------------------------- input

// What the PC accepts on the "input" channel: contacts 0 to 9, messages of at
// most 256 bytes (ours stay far below), scroll deltas within ±2000 wheel units
// (120 = one notch), at most 1000 messages a second (InputTracker sends 240).
export const MAX_CONTACTS = 10;
export const MAX_SCROLL = 2000;

// Wheel units per unit of WheelEvent.deltaMode. Pixels pass through as they are
// (Chromium reports 120 pixels per notch on Linux and ChromeOS, 100 on Windows);
// a line is a third of a notch, as the PC scrolls three lines per notch; a page
// is one notch, which is what the PC's "one screen at a time" setting makes it.
export const WHEEL_UNITS_PER = [1, 40, 120]; // DOM_DELTA_PIXEL, _LINE, _PAGE

// A two-finger pan scrolls two wheel units per CSS pixel that the fingers move:
// a notch scrolls three lines, about 60 pixels at 100 % scaling on the PC, so
// the content stays roughly under the fingers.
export const PAN_UNITS_PER_PIXEL = 2;

// The rectangle of the picture inside a video element with `object-fit:
// contain`: scaled to fit and centred, with black bars on the two other sides.
// `box` is the element's client rectangle; null while there is no picture.
export function pictureRect(box, videoWidth, videoHeight) {
  if (!(videoWidth > 0 && videoHeight > 0 && box.width > 0 && box.height > 0)) return null;
  const scale = Math.min(box.width / videoWidth, box.height / videoHeight);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  return {
    left: box.left + (box.width - width) / 2,
    top: box.top + (box.height - height) / 2,
    width,
    height,
  };
}

// A point of the page as fractions of the picture, held to [0, 1]; `inside` is
// false when it lies in the bars (a hair of rounding at the edges still counts).
export function pictureFraction(picture, clientX, clientY) {
  const x = (clientX - picture.left) / picture.width;
  const y = (clientY - picture.top) / picture.height;
  const EDGE = 1e-6;
  const inside = x >= -EDGE && x <= 1 + EDGE && y >= -EDGE && y <= 1 + EDGE;
  return { x: clamp(x, 0, 1), y: clamp(y, 0, 1), inside };
}

// A WheelEvent's deltas in wheel units, or null for one that is no scroll:
// Ctrl+wheel is how browsers report a touchpad pinch (and a zoom request).
export function wheelUnits({ deltaX, deltaY, deltaMode = 0, ctrlKey = false }) {
  if (ctrlKey) return null;
  const factor = WHEEL_UNITS_PER[deltaMode] ?? WHEEL_UNITS_PER[0];
  const finite = (value) => (Number.isFinite(value) ? value : 0);
  return { dx: finite(deltaX) * factor, dy: finite(deltaY) * factor };
}

// The messages of the "input" channel as compact JSON: positions with four
// decimals (a tenth of a pixel on a 4K screen), scroll deltas as integers.
// The longest, {"t":"down","id":9,"x":0.1234,"y":0.1234}, has 41 bytes.
const fraction4 = (value) => Math.round(clamp(value, 0, 1) * 10_000) / 10_000;
const wheelDelta = (value) => Math.trunc(clamp(value, -MAX_SCROLL, MAX_SCROLL)) || 0; // never -0
export const inputMessage = {
  down: (id, x, y) => JSON.stringify({ t: 'down', id, x: fraction4(x), y: fraction4(y) }),
  move: (id, x, y) => JSON.stringify({ t: 'move', id, x: fraction4(x), y: fraction4(y) }),
  up: (id) => JSON.stringify({ t: 'up', id }),
  scroll: (dx, dy) => JSON.stringify({ t: 'scroll', dx: wheelDelta(dx), dy: wheelDelta(dy) }),
};

// Contact ids 0 to 9: each new contact takes the lowest free one.
export class ContactIds {
  constructor(count = MAX_CONTACTS) {
    this.used = new Array(count).fill(false);
  }

  // The lowest free id, or `wanted` only if that one is free; null when none is.
  take(wanted = null) {
    const id = wanted ?? this.used.indexOf(false);
    if (id < 0 || id >= this.used.length || this.used[id]) return null;
    this.used[id] = true;
    return id;
  }

  release(id) {
    if (id !== null && id >= 0 && id < this.used.length) this.used[id] = false;
  }
}

// Scroll deltas summed between frames: whole units go out, the fractions stay
// for the next frame, and a sum never grows past what one message may carry.
export class ScrollTotal {
  constructor() {
    this.dx = 0;
    this.dy = 0;
  }

  add(dx, dy) {
    this.dx = clamp(this.dx + dx, -MAX_SCROLL, MAX_SCROLL);
    this.dy = clamp(this.dy + dy, -MAX_SCROLL, MAX_SCROLL);
  }

  get ready() {
    return Math.trunc(this.dx) !== 0 || Math.trunc(this.dy) !== 0;
  }

  // The whole units, removed from the sum; null when there are none.
  take() {
    if (!this.ready) return null;
    const dx = Math.trunc(this.dx) || 0; // never -0
    const dy = Math.trunc(this.dy) || 0;
    this.dx -= dx;
    this.dy -= dy;
    return { dx, dy };
  }

  clear() {
    this.dx = 0;
    this.dy = 0;
  }
}

// A token bucket of messages: `perSecond` on average, `burst` at once. Moves
// and scrolls wait for a token; downs and ups are never held back but spend
// one too (the bucket may go below zero), so the moves after them wait longer.
export class RateBudget {
  constructor(nowMs, { perSecond = 240, burst = 30 } = {}) {
    this.perSecond = perSecond;
    this.burst = burst;
    this.tokens = burst;
    this.atMs = nowMs;
  }

  refill(nowMs) {
    const seconds = Math.max(0, nowMs - this.atMs) / 1000;
    this.tokens = Math.min(this.burst, this.tokens + seconds * this.perSecond);
    this.atMs = Math.max(this.atMs, nowMs);
  }

  tryTake() {
    if (this.tokens < 1) return false;
    this.tokens -= 1;
    return true;
  }

  spend() {
    this.tokens -= 1;
  }
}

// Turns the page's pointer and wheel events into "input" messages.
//
// Each pointer that goes down inside the picture becomes a contact with the
// lowest free id (the mouse, only with its main button, is always contact 0);
// an eleventh finger and pointers starting in the bars are ignored. "down" and
// "up" come back at once and are never dropped. Moves and wheel deltas wait
// for frame(): one "move" per contact and one "scroll" with the sum per frame,
// within the rate budget; a contact's waiting move goes out before its "up".
//
// Exactly two fingers that move the same way (each past panStartPx, in
// directions within about 45° of each other) are a pan: both contacts are
// lifted, and the movement of their midpoint scrolls the PC, content following
// the fingers. Until one of them lifts, other new fingers are ignored. Two
// fingers moving apart or around each other stay contacts (a pinch or a turn
// for the PC to interpret).
//
// Every method returns the messages to send now, in order (maybe none).
export class InputTracker {
  constructor(nowMs, { perSecond = 240, burst = 30, panStartPx = 12 } = {}) {
    this.budget = new RateBudget(nowMs, { perSecond, burst });
    this.panStartPx = panStartPx;
    this.ids = new ContactIds();
    this.pointers = new Map(); // pointerId → { id, touch, x, y, startX, startY }; id null once lifted
    this.moves = new Map(); // contact id → { x, y } waiting for the next frame, oldest first
    this.scroll = new ScrollTotal();
    this.pair = null; // { a, b, decided }: the two fingers that may turn into a pan
    this.pan = null; // { a, b, midX, midY } while they do
  }

  // Whether frame() has something to send.
  get waiting() {
    return this.moves.size > 0 || this.scroll.ready;
  }

  // pointerdown: { pointerId, pointerType, button, clientX, clientY }; `picture`
  // is the picture's rectangle (pictureRect), null while there is none.
  down(event, picture) {
    if (!picture || this.pointers.has(event.pointerId)) return [];
    const touch = event.pointerType === 'touch';
    if (touch && this.pan) return [];
    const mouse = event.pointerType === 'mouse';
    if (mouse && event.button !== 0) return [];
    const at = pictureFraction(picture, event.clientX, event.clientY);
    if (!at.inside) return [];
    const id = this.ids.take(mouse ? 0 : null);
    if (id === null) return [];
    const { clientX: x, clientY: y } = event;
    this.pointers.set(event.pointerId, { id, touch, x, y, startX: x, startY: y });
    this.#watchPair();
    this.budget.spend();
    return [inputMessage.down(id, at.x, at.y)];
  }

  // Whether down() made a contact of this pointer (the page then captures it).
  tracks(pointerId) {
    return this.pointers.has(pointerId);
  }

  // pointermove: { pointerId, clientX, clientY }.
  move(event, picture) {
    const pointer = this.pointers.get(event.pointerId);
    if (!pointer) return [];
    pointer.x = event.clientX;
    pointer.y = event.clientY;
    if (this.pan && (pointer === this.pan.a || pointer === this.pan.b)) {
      const { a, b } = this.pan;
      const midX = (a.x + b.x) / 2;
      const midY = (a.y + b.y) / 2;
      this.scroll.add((this.pan.midX - midX) * PAN_UNITS_PER_PIXEL, (this.pan.midY - midY) * PAN_UNITS_PER_PIXEL);
      this.pan.midX = midX;
      this.pan.midY = midY;
      return [];
    }
    if (pointer.id === null || !picture) return [];
    const at = pictureFraction(picture, event.clientX, event.clientY);
    this.moves.set(pointer.id, { x: at.x, y: at.y });
    return this.#panStarted() ? this.#startPan() : [];
  }

  // pointerup, pointercancel or a lost capture.
  up(pointerId) {
    const pointer = this.pointers.get(pointerId);
    if (!pointer) return [];
    this.pointers.delete(pointerId);
    if (this.pan && (pointer === this.pan.a || pointer === this.pan.b)) this.pan = null;
    const sent = pointer.id === null ? [] : this.#lift(pointer);
    this.#watchPair();
    return sent;
  }

  // A WheelEvent: { deltaX, deltaY, deltaMode, ctrlKey }.
  wheel(event) {
    const units = wheelUnits(event);
    if (units) this.scroll.add(units.dx, units.dy);
    return [];
  }

  // Once per animation frame: the waiting moves, oldest first, then the scroll,
  // as far as the budget allows; the rest waits for the next frame.
  frame(nowMs) {
    this.budget.refill(nowMs);
    const sent = [];
    for (const [id, at] of this.moves) {
      if (!this.budget.tryTake()) return sent;
      this.moves.delete(id);
      sent.push(inputMessage.move(id, at.x, at.y));
    }
    if (this.scroll.ready && this.budget.tryTake()) {
      const { dx, dy } = this.scroll.take();
      sent.push(inputMessage.scroll(dx, dy));
    }
    return sent;
  }

  // Lifts every contact (in id order) and forgets every pointer and waiting
  // scroll: the page is hidden or the stream is gone.
  releaseAll() {
    const contacts = [...this.pointers.values()].filter((p) => p.id !== null).sort((p, q) => p.id - q.id);
    const sent = contacts.flatMap((pointer) => this.#lift(pointer));
    this.pointers.clear();
    this.moves.clear();
    this.scroll.clear();
    this.pair = null;
    this.pan = null;
    return sent;
  }

  // The waiting move of a contact, then its "up"; frees its id.
  #lift(pointer) {
    const sent = [];
    const waiting = this.moves.get(pointer.id);
    if (waiting) {
      this.moves.delete(pointer.id);
      this.budget.spend();
      sent.push(inputMessage.move(pointer.id, waiting.x, waiting.y));
    }
    this.budget.spend();
    sent.push(inputMessage.up(pointer.id));
    this.ids.release(pointer.id);
    pointer.id = null;
    return sent;
  }

  // Keeps `pair` on exactly two finger contacts, measuring from where both were down.
  #watchPair() {
    const fingers = [...this.pointers.values()].filter((p) => p.touch && p.id !== null);
    if (fingers.length !== 2 || this.pan) {
      this.pair = null;
      return;
    }
    const [a, b] = fingers;
    if (this.pair && this.pair.a === a && this.pair.b === b) return;
    for (const p of fingers) {
      p.startX = p.x;
      p.startY = p.y;
    }
    this.pair = { a, b, decided: false };
  }

  // Decides once per pair: both fingers past the threshold the same way is a
  // pan; past it in different ways, or one far past it alone, is not.
  #panStarted() {
    const pair = this.pair;
    if (!pair || pair.decided) return false;
    const ax = pair.a.x - pair.a.startX;
    const ay = pair.a.y - pair.a.startY;
    const bx = pair.b.x - pair.b.startX;
    const by = pair.b.y - pair.b.startY;
    const la = Math.hypot(ax, ay);
    const lb = Math.hypot(bx, by);
    if (la >= this.panStartPx && lb >= this.panStartPx) {
      pair.decided = true;
      return (ax * bx + ay * by) / (la * lb) >= Math.SQRT1_2;
    }
    if (Math.max(la, lb) >= 4 * this.panStartPx) pair.decided = true;
    return false;
  }

  #startPan() {
    const { a, b } = this.pair;
    this.pair = null;
    const [first, second] = a.id < b.id ? [a, b] : [b, a];
    const sent = [...this.#lift(first), ...this.#lift(second)];
    this.pan = { a, b, midX: (a.x + b.x) / 2, midY: (a.y + b.y) / 2 };
    return sent;
  }
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
