// The car viewer: pairs this browser with a PC through the signalling server,
// offers a WebRTC session that receives the PC's H.264 picture, sends the
// touches, mouse and wheel on the picture back over the "input" channel,
// reports playback statistics, and recovers on its own when the stream or the
// connection drops.
//
// The car always offers and the PC only answers, with all its candidates in the
// answer; the car trickles its own candidates after the offer.

import {
  Backoff,
  CODE_LENGTH,
  InputTracker,
  PlaybackMonitor,
  codeDigits,
  pairingRefusal,
  pictureRect,
  preferH264,
  viewportPixels,
  wantedFps,
} from './car-core.js';

const TOKEN_KEY = 'vantaglide.car_token';
const STATS_INTERVAL_MS = 1000;
const ANSWER_TIMEOUT_MS = 10_000; // the PC answers within its 4-second ICE gathering limit
const CONNECT_TIMEOUT_MS = 15_000;
const DISCONNECTED_GRACE_MS = 4000; // "disconnected" often heals by itself
const STABLE_STREAM_MS = 10_000; // streaming this long forgives earlier restarts
const PING_INTERVAL_MS = 20_000;
const SILENCE_LIMIT_MS = 50_000; // a socket that hears nothing for this long is dead
const CAMERA_PROBE_TIMEOUT_MS = 3000;
const QUIET_STATUS_MS = 4000;
// A PC that answered and connected starts its picture within moments; this
// long without a single packet means it could not (no such monitor, no encoder).
const FIRST_PACKET_MS = 4000;
// After this many such sessions in a row the page stops saying "Reconnecting…"
// and tells the driver to look at the PC, while it keeps trying.
const NO_PICTURE_TRIES = 2;

const $ = (id) => document.getElementById(id);
const ui = {
  pairing: $('pairing'),
  stage: $('stage'),
  code: $('code'),
  cells: $('code-cells'),
  codeForm: $('code-form'),
  codeError: $('code-error'),
  keypad: $('keypad'),
  video: $('video'),
  notice: $('notice'),
  noticeText: $('notice-text'),
  noticeHint: $('notice-hint'),
  repair: $('repair'),
  repairConfirm: $('repair-confirm'),
  repairCancel: $('repair-cancel'),
  repairYes: $('repair-yes'),
  fullscreen: $('fullscreen'),
  resume: $('resume'),
  status: $('status'),
  statusText: $('status-text'),
};

const frameRate = wantedFps(location.search);

let state = 'starting';
let carId = null;
let hostOnline = false;
let iceServers = []; // from the server, before it signs us in
let lastStats = null;

let socket = null;
let signedIn = false;
let lastHeardMs = 0;
let reconnectTimer = null;
let stayDisconnected = false; // another window took over this car
const socketBackoff = new Backoff({ initialMs: 1000, maxMs: 15_000 });

let pendingCode = null; // entered while the socket was not open yet
let codeBusy = false; // a code is on its way; the digits stay until the answer
let busyCode = '';

let session = null;
let sessionGeneration = 0;
let restartTimer = null;
let cameraProbed = false;
const offerBackoff = new Backoff({ initialMs: 1000, maxMs: 15_000 });
let noPictureTries = 0; // sessions in a row that connected but brought no lasting picture

let quietTimer = null;

const input = new InputTracker(performance.now());
let inputFrame = 0;

// ---------------------------------------------------------------- token

// Storage may be unavailable (private mode, disabled by policy); then the
// token lives as long as the page.
let memoryToken = null;

function loadToken() {
  try {
    return localStorage.getItem(TOKEN_KEY) ?? memoryToken;
  } catch {
    return memoryToken;
  }
}

function saveToken(token) {
  memoryToken = token;
  try {
    localStorage.setItem(TOKEN_KEY, token);
  } catch {
    // kept in memory only
  }
}

function forgetToken() {
  memoryToken = null;
  try {
    localStorage.removeItem(TOKEN_KEY);
  } catch {
    // nothing stored
  }
}

// ---------------------------------------------------------------- screen state

const VIEWS = {
  'signing-in': { status: 'Connecting…', notice: 'Connecting…' },
  connecting: { status: 'Connecting…', notice: 'Connecting to your PC…' },
  streaming: { status: 'Streaming', tone: 'streaming' },
  'host-offline': {
    status: 'Host offline',
    tone: 'offline',
    notice: 'Your PC is offline',
    hint: 'Start VantaGlide on your PC. The picture appears here by itself.',
    repair: true,
  },
  reconnecting: { status: 'Reconnecting…', notice: 'Reconnecting…', hint: 'The connection was interrupted.' },
  'no-picture': {
    status: 'No picture',
    tone: 'trouble',
    notice: 'Your PC could not start the picture',
    hint: 'Check VantaGlide on your PC: its log says what went wrong. This page keeps trying.',
  },
  replaced: {
    status: 'Connected elsewhere',
    tone: 'offline',
    notice: 'This car is connected in another window',
    resume: true,
  },
};

function setState(next) {
  state = next;
  const view = VIEWS[next];
  if (!view) return; // pairing and starting have screens of their own
  ui.statusText.textContent = view.status;
  ui.status.className = `status ${view.tone ?? ''}`;
  clearTimeout(quietTimer);
  ui.fullscreen.classList.remove('quiet');
  // Once the picture runs, what lies over it gets out of the way.
  if (next === 'streaming') {
    quietTimer = setTimeout(() => {
      ui.status.classList.add('quiet');
      ui.fullscreen.classList.add('quiet');
    }, QUIET_STATUS_MS);
  }

  ui.notice.hidden = !view.notice;
  ui.notice.className = `notice ${view.tone ?? ''}`;
  ui.noticeText.textContent = view.notice ?? '';
  ui.noticeHint.textContent = view.hint ?? '';
  ui.repair.hidden = !view.repair;
  ui.repairConfirm.hidden = true;
  ui.resume.hidden = !view.resume;
}

function showStage() {
  ui.pairing.hidden = true;
  ui.stage.hidden = false;
}

function showPairing(message = '') {
  closeSession();
  state = 'pairing';
  clearTimeout(quietTimer);
  ui.fullscreen.classList.remove('quiet');
  ui.stage.hidden = true;
  ui.pairing.hidden = false;
  codeBusy = false;
  pendingCode = null;
  setCode('');
  ui.codeError.textContent = message;
  // On touch screens the keypad is the keyboard; focusing would pop up another.
  if (matchMedia('(pointer: fine)').matches) ui.code.focus();
}

// ---------------------------------------------------------------- pairing code

function setCode(text) {
  const digits = codeDigits(text);
  ui.code.value = digits;
  const cells = ui.cells.querySelectorAll('.cell');
  cells.forEach((cell, i) => {
    cell.textContent = digits[i] ?? '';
    cell.classList.toggle('filled', i < digits.length);
    cell.classList.toggle('current', i === digits.length);
  });
  return digits;
}

function codeChanged(text) {
  if (codeBusy) {
    setCode(busyCode);
    return;
  }
  const digits = setCode(text);
  ui.cells.classList.remove('wrong');
  if (digits.length > 0) ui.codeError.textContent = '';
  if (digits.length === CODE_LENGTH) submitCode(digits);
}

function submitCode(code) {
  codeBusy = true;
  busyCode = code;
  ui.cells.classList.add('busy');
  if (socket?.readyState === WebSocket.OPEN) send({ type: 'pair', code });
  else pendingCode = code;
}

// Clears a code that went out and shows why, in the page's own words.
function codeRefused(message) {
  codeBusy = false;
  pendingCode = null;
  ui.cells.classList.remove('busy', 'wrong');
  void ui.cells.offsetWidth; // restarts the shake animation
  ui.cells.classList.add('wrong');
  setCode('');
  ui.codeError.textContent = message;
}

ui.code.addEventListener('input', () => codeChanged(ui.code.value));
ui.codeForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const digits = codeDigits(ui.code.value);
  if (digits.length === CODE_LENGTH && !codeBusy) submitCode(digits);
});
ui.keypad.addEventListener('click', (event) => {
  const key = event.target.closest('button')?.dataset.key;
  if (!key) return;
  const now = codeDigits(ui.code.value);
  if (key === 'clear') codeChanged('');
  else if (key === 'back') codeChanged(now.slice(0, -1));
  else codeChanged(now + key);
});

// Forgetting the pairing cannot be undone from the car, so it is asked first.
ui.repair.addEventListener('click', () => {
  ui.repair.hidden = true;
  ui.repairConfirm.hidden = false;
  ui.repairCancel.focus();
});

ui.repairCancel.addEventListener('click', () => {
  ui.repairConfirm.hidden = true;
  ui.repair.hidden = false;
});

ui.repairYes.addEventListener('click', () => {
  ui.repairConfirm.hidden = true;
  forgetToken();
  carId = null;
  signedIn = false;
  dropSocket();
  showPairing();
  connect();
});

ui.resume.addEventListener('click', () => {
  stayDisconnected = false;
  socketBackoff.reset();
  connect();
});

// ---------------------------------------------------------------- full screen

// The browser's own toolbars take room from the picture; cars whose browser
// allows it can hide them. Installed as an app (car.webmanifest) the page
// starts without them anyway.
function updateFullscreenButton() {
  ui.fullscreen.hidden = !document.fullscreenEnabled || document.fullscreenElement !== null;
}

ui.fullscreen.addEventListener('click', () => {
  document.documentElement.requestFullscreen?.({ navigationUI: 'hide' }).catch(() => {});
});
document.addEventListener('fullscreenchange', updateFullscreenButton);
updateFullscreenButton();

// ---------------------------------------------------------------- signalling socket

function connect() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/ws/car`);
  socket = ws;
  signedIn = false;
  iceServers = []; // this connection's list comes before its sign-in
  if (state !== 'pairing') {
    showStage();
    setState(state === 'starting' ? 'signing-in' : 'reconnecting');
  }

  ws.onopen = () => {
    if (socket !== ws) return;
    lastHeardMs = Date.now();
    const token = loadToken();
    if (token) {
      send({ type: 'auth', car_token: token });
    } else if (state !== 'pairing') {
      showPairing();
    } else if (pendingCode) {
      send({ type: 'pair', code: pendingCode });
      pendingCode = null;
    }
  };
  ws.onmessage = (event) => {
    if (socket !== ws) return;
    lastHeardMs = Date.now();
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message && typeof message.type === 'string') handleMessage(message);
  };
  ws.onclose = () => {
    if (socket === ws) socketClosed();
  };
}

// Forgets the current socket at once, without waiting for a closing handshake
// that a dead connection would never finish.
function dropSocket() {
  const ws = socket;
  socket = null;
  if (!ws) return;
  ws.onopen = ws.onmessage = ws.onclose = null;
  try {
    ws.close();
  } catch {
    // already closed
  }
}

function socketClosed() {
  socket = null;
  signedIn = false;
  closeSession();
  if (stayDisconnected) return;
  if (state !== 'pairing') setState('reconnecting');
  // A code that went out unanswered is lost with the socket; one still waiting is sent on reconnecting.
  if (state === 'pairing' && codeBusy && pendingCode === null) codeRefused('Connection lost. Enter the code again.');
  clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(connect, socketBackoff.next());
}

function send(message) {
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

const signal = (payload) => send({ type: 'signal', payload });

setInterval(() => {
  if (socket?.readyState !== WebSocket.OPEN) return;
  if (Date.now() - lastHeardMs > SILENCE_LIMIT_MS) {
    dropSocket();
    socketClosed();
    return;
  }
  send({ type: 'ping' });
}, PING_INTERVAL_MS);

function handleMessage(message) {
  switch (message.type) {
    case 'paired':
      if (typeof message.car_token !== 'string') return;
      saveToken(message.car_token);
      return signedInAs(message.car_id, message.host_online);
    case 'ready':
      return signedInAs(message.car_id, message.host_online);
    case 'error':
      return handleError(String(message.message ?? ''));
    case 'ice_servers':
      if (Array.isArray(message.ice_servers)) iceServers = message.ice_servers;
      return undefined;
    case 'host_online':
      hostOnline = true;
      noPictureTries = 0; // a PC that comes back may have been fixed
      if (signedIn) startSession();
      return;
    case 'host_offline':
      hostOnline = false;
      if (!signedIn) return;
      closeSession();
      return setState('host-offline');
    case 'signal':
      return handleSignal(message.payload);
    default:
      return undefined; // pong and anything newer
  }
}

function signedInAs(id, online) {
  signedIn = true;
  carId = typeof id === 'string' ? id : null;
  codeBusy = false;
  pendingCode = null;
  ui.cells.classList.remove('busy');
  socketBackoff.reset();
  showStage();
  noPictureTries = 0;
  hostOnline = online === true;
  if (hostOnline) startSession();
  else setState('host-offline');
}

function handleError(text) {
  if (!signedIn) {
    // Only the answer to a code that went out touches the digits; anything else ends this
    // socket, the page connects again unseen, and digits being typed stay.
    if (state === 'pairing') return codeBusy && pendingCode === null ? codeRefused(pairingRefusal(text)) : undefined;
    if (text === 'unknown car token') {
      // The pairing is gone on the server: only a new code helps.
      forgetToken();
      return showPairing('This car is no longer paired. Enter a new code from your PC.');
    }
    return undefined; // the server closes the socket; we try again
  }
  if (text === 'pairing revoked') {
    forgetToken();
    signedIn = false;
    return showPairing('This car was removed on your PC. Enter a new code to pair again.');
  }
  if (text === 'signed in from another connection') {
    stayDisconnected = true;
    closeSession();
    return setState('replaced');
  }
  return undefined;
}

// ---------------------------------------------------------------- peer connection

function isLoopbackPage() {
  const host = location.hostname;
  return host === 'localhost' || host === '[::1]' || host === '::1' || /^127\./.test(host);
}

// Chromium gathers loopback host candidates only once the page has been granted
// media access, so a viewer served from this very machine (development and the
// browser tests, which have nothing but loopback) asks for a camera once. Cars
// load the page from the server's real address and never get here. A refusal,
// a missing camera or an unanswered prompt is ignored.
async function probeCamera() {
  if (cameraProbed || !isLoopbackPage() || !navigator.mediaDevices?.getUserMedia) return;
  cameraProbed = true;
  const request = navigator.mediaDevices.getUserMedia({ video: true }).then(
    (stream) => stream.getTracks().forEach((track) => track.stop()),
    () => {},
  );
  await Promise.race([request, new Promise((resolve) => setTimeout(resolve, CAMERA_PROBE_TIMEOUT_MS))]);
}

function measureViewport() {
  const box = ui.stage.getBoundingClientRect();
  const width = box.width || window.innerWidth;
  const height = box.height || window.innerHeight;
  return viewportPixels(width, height, window.devicePixelRatio);
}

async function startSession() {
  clearTimeout(restartTimer);
  restartTimer = null;
  closeSession();
  if (!signedIn || !hostOnline) return;
  const generation = sessionGeneration;
  if (state !== 'reconnecting' && state !== 'no-picture') setState('connecting');
  await probeCamera();
  if (generation !== sessionGeneration || !signedIn || !hostOnline) return;

  let pc;
  try {
    pc = new RTCPeerConnection({ iceServers });
  } catch (err) {
    console.warn('ICE servers refused, going on without them', err);
    pc = new RTCPeerConnection();
  }
  const s = { pc, offerSent: false, early: [], ended: false, monitor: null, timers: {}, streamingSinceMs: null };
  session = s;

  const transceiver = pc.addTransceiver('video', { direction: 'recvonly' });
  const codecs = RTCRtpReceiver.getCapabilities?.('video')?.codecs;
  if (codecs && transceiver.setCodecPreferences) {
    try {
      transceiver.setCodecPreferences(preferH264(codecs));
    } catch {
      // the browser's own order then
    }
  }
  // Touches travel here; the channel is opened now so the PC sees it from the start.
  s.channel = pc.createDataChannel('input', { ordered: true });
  s.channel.onclose = () => {
    if (session === s) input.releaseAll(); // the PC lifts them itself when the channel closes
  };

  pc.onicecandidate = (event) => {
    if (session !== s || s.ended) return;
    const candidate = event.candidate;
    if (candidate && !candidate.candidate) return; // an end-of-generation marker
    if (!candidate) s.ended = true;
    const payload = { kind: 'ice', candidate: candidate ? candidate.toJSON() : null };
    if (s.offerSent) signal(payload);
    else s.early.push(payload);
  };
  pc.ontrack = (event) => {
    if (session !== s) return;
    ui.video.srcObject = event.streams[0] ?? new MediaStream([event.track]);
    ui.video.play().catch(() => {});
  };
  pc.onconnectionstatechange = () => connectionStateChanged(s);

  signal({ kind: 'viewport', ...measureViewport(), fps: frameRate });
  try {
    await pc.setLocalDescription(await pc.createOffer());
  } catch (err) {
    console.warn('creating the offer failed', err);
    if (session === s) scheduleRestart();
    return;
  }
  if (session !== s) return;
  signal({ kind: 'offer', sdp: pc.localDescription.sdp });
  s.offerSent = true;
  for (const payload of s.early) signal(payload);
  s.early = [];
  s.timers.answer = setTimeout(() => {
    if (session === s && pc.signalingState === 'have-local-offer') scheduleRestart();
  }, ANSWER_TIMEOUT_MS);
  s.timers.stats = setInterval(() => pollStats(s), STATS_INTERVAL_MS);
}

async function handleSignal(payload) {
  const s = session;
  if (!s || payload?.kind !== 'answer' || typeof payload.sdp !== 'string') return;
  if (s.pc.signalingState !== 'have-local-offer') return; // not ours, or already answered
  try {
    await s.pc.setRemoteDescription({ type: 'answer', sdp: payload.sdp });
  } catch (err) {
    console.warn('the answer was refused', err);
    if (session === s) scheduleRestart();
    return;
  }
  clearTimeout(s.timers.answer);
  s.timers.connect = setTimeout(() => {
    if (session === s && s.pc.connectionState !== 'connected') scheduleRestart();
  }, CONNECT_TIMEOUT_MS);
}

function connectionStateChanged(s) {
  if (session !== s) return;
  const now = s.pc.connectionState;
  if (now === 'connected') {
    clearTimeout(s.timers.connect);
    clearTimeout(s.timers.disconnected);
    s.monitor ??= new PlaybackMonitor(performance.now(), { warmupMs: 2500, firstPacketMs: FIRST_PACKET_MS });
  } else if (now === 'failed') {
    scheduleRestart();
  } else if (now === 'disconnected') {
    clearTimeout(s.timers.disconnected);
    s.timers.disconnected = setTimeout(() => {
      if (session === s && s.pc.connectionState !== 'connected') scheduleRestart();
    }, DISCONNECTED_GRACE_MS);
  }
}

function markStreaming(s) {
  if (session !== s) return;
  if (s.streamingSinceMs === null) s.streamingSinceMs = performance.now();
  if (state !== 'streaming') setState('streaming');
}

ui.video.addEventListener('loadeddata', () => {
  if (session && ui.video.srcObject) markStreaming(session);
});

async function pollStats(s) {
  if (session !== s || !s.monitor || s.polling) return;
  s.polling = true;
  let report;
  try {
    report = await s.pc.getStats();
  } catch {
    return;
  } finally {
    s.polling = false;
  }
  if (session !== s) return;
  let inbound = null;
  report.forEach((entry) => {
    if (entry.type === 'inbound-rtp' && (entry.kind ?? entry.mediaType) === 'video') inbound = entry;
  });
  const now = performance.now();
  const { stats, keyframe, restart } = s.monitor.sample(inbound, now);
  if (inbound?.framesDecoded > 0) markStreaming(s);
  if (s.streamingSinceMs !== null && now - s.streamingSinceMs >= STABLE_STREAM_MS) {
    offerBackoff.reset();
    noPictureTries = 0;
  }
  if (stats) {
    lastStats = stats;
    signal({ kind: 'stats', ...stats });
  }
  if (keyframe) signal({ kind: 'keyframe' });
  // Connected, yet no packet: the PC is reachable but sends no picture.
  if (restart) scheduleRestart({ noPicture: s.pc.connectionState === 'connected' });
}

// Starts over with a new offer after a back-off, so a PC that keeps failing is
// asked less and less often instead of in a tight loop. `noPicture` says the
// PC answered and the connection held, but no picture came or it stopped; a
// few of those in a row are the PC's own trouble, which the page then names.
// Any other failure is the connection's, and "Reconnecting…" says that.
function scheduleRestart({ noPicture = false } = {}) {
  if (restartTimer !== null) return;
  closeSession();
  if (!signedIn || !hostOnline) return;
  noPictureTries = noPicture ? noPictureTries + 1 : 0;
  setState(noPictureTries >= NO_PICTURE_TRIES ? 'no-picture' : 'reconnecting');
  restartTimer = setTimeout(() => {
    restartTimer = null;
    startSession();
  }, offerBackoff.next());
}

function closeSession() {
  releaseInput();
  sessionGeneration += 1;
  const s = session;
  session = null;
  lastStats = null;
  if (!s) return;
  for (const timer of Object.values(s.timers)) {
    clearTimeout(timer);
    clearInterval(timer);
  }
  s.pc.onicecandidate = s.pc.ontrack = s.pc.onconnectionstatechange = null;
  s.channel.onclose = null;
  try {
    s.channel.close();
  } catch {
    // never opened
  }
  s.pc.close();
  ui.video.srcObject = null;
}

// ---------------------------------------------------------------- input

// Touches, the mouse and the wheel on the picture go to the PC as "input"
// messages, only while the channel is open; InputTracker decides what is sent.

function inputChannel() {
  const channel = session?.channel;
  return channel?.readyState === 'open' ? channel : null;
}

function sendInput(messages) {
  const channel = inputChannel();
  if (channel) {
    for (const message of messages) {
      try {
        channel.send(message);
      } catch {
        break; // closing under our feet; onclose forgets the contacts
      }
    }
  }
  if (input.waiting && !inputFrame) inputFrame = requestAnimationFrame(inputFrameDue);
}

function inputFrameDue() {
  inputFrame = 0;
  sendInput(input.frame(performance.now()));
}

// Lifts every finger on the PC: the page hides or the stream goes.
function releaseInput() {
  sendInput(input.releaseAll());
}

const currentPicture = () => pictureRect(ui.video.getBoundingClientRect(), ui.video.videoWidth, ui.video.videoHeight);

ui.video.addEventListener('pointerdown', (event) => {
  if (!inputChannel()) return;
  event.preventDefault();
  sendInput(input.down(event, currentPicture()));
  if (input.tracks(event.pointerId)) ui.video.setPointerCapture(event.pointerId);
});
ui.video.addEventListener('pointermove', (event) => {
  if (input.tracks(event.pointerId)) sendInput(input.move(event, currentPicture()));
});
for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
  ui.video.addEventListener(type, (event) => sendInput(input.up(event.pointerId)));
}
ui.video.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault(); // neither the page nor its zoom moves
    if (inputChannel()) sendInput(input.wheel(event));
  },
  { passive: false },
);
ui.video.addEventListener('contextmenu', (event) => event.preventDefault()); // a long press is a touch
document.addEventListener('visibilitychange', () => {
  if (document.hidden) releaseInput();
});
window.addEventListener('pagehide', releaseInput);

// ---------------------------------------------------------------- start

// A view for diagnostics and the browser tests; the token stays out of it. Its
// two actions are development aids: signal() sends a payload to the PC the way
// the page's own payloads go (wrapped in a "signal" message, so it can speak
// only to this car's PC and never signs in), and restart() gives up the current
// session and offers a new one at once.
Object.defineProperty(window, 'vantaglide', {
  value: Object.freeze({
    get state() {
      return state;
    },
    get carId() {
      return carId;
    },
    get hostOnline() {
      return hostOnline;
    },
    get pc() {
      return session?.pc ?? null;
    },
    get stats() {
      return lastStats;
    },
    get inputOpen() {
      return inputChannel() !== null;
    },
    fps: frameRate,
    signal(payload) {
      if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return false;
      if (!signedIn || socket?.readyState !== WebSocket.OPEN) return false;
      signal(payload);
      return true;
    },
    restart() {
      if (!signedIn || !hostOnline) return false;
      startSession();
      return true;
    },
  }),
});

if (!loadToken()) showPairing();
connect();
