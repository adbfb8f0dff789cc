#!/usr/bin/env node
// A scripted car for tests and manual checks of the signalling server.
//
//   node tools/car.js --url ws://127.0.0.1:8080 --pair 123456
//     prints {"car_id":...,"car_token":...} and exits
//   node tools/car.js --url ws://127.0.0.1:8080 --token T [--signal JSON]... [--wait-ms N] [--until WORD]
//     signs in, sends each signal payload in order, prints every message
//     received as one JSON line, and exits after --wait-ms (or at --until)
//   add --resend-on-host-online to send the payloads again each time the host
//     comes online, as the car page offers again to a PC that restarted
//
// Exit status: 0 done, 1 refused or failed (reason on stderr), 2 bad usage.

import { parseArgs } from 'node:util';
import WebSocket from 'ws';

const USAGE = `usage: node tools/car.js --url URL (--pair CODE | --token TOKEN) [options]
  --url URL          server address (ws://, wss://, http:// or https://); "/ws/car" is added
                     when the address has no path
  --pair CODE        pair with the code a host got and print {"car_id","car_token"}
  --token TOKEN      sign in as a paired car
  --signal JSON      payload to send after signing in (repeat for several, sent in order)
  --wait-ms N        how long to keep printing messages after the signals (default 500)
  --until WORD       stop as soon as a message of this type, or a signal whose payload
                     has this "kind", arrives; fail if none arrives within --wait-ms
  --resend-on-host-online
                     send the --signal payloads again whenever the host comes online
  --timeout-ms N     limit for connecting and signing in (default 5000)`;

function die(message, status = 1) {
  process.stderr.write(`${message}\n`);
  process.exit(status);
}

function parse() {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        url: { type: 'string' },
        pair: { type: 'string' },
        token: { type: 'string' },
        signal: { type: 'string', multiple: true, default: [] },
        'wait-ms': { type: 'string', default: '500' },
        until: { type: 'string' },
        'resend-on-host-online': { type: 'boolean', default: false },
        'timeout-ms': { type: 'string', default: '5000' },
      },
    }));
    if (!values.url) throw new Error('--url is required');
    if (!values.pair === !values.token) throw new Error('give exactly one of --pair and --token');
    values.signal = values.signal.map((s) => {
      try {
        return JSON.parse(s);
      } catch {
        throw new Error(`--signal is not JSON: ${s}`);
      }
    });
    for (const key of ['wait-ms', 'timeout-ms']) {
      if (!/^\d+$/.test(values[key])) throw new Error(`--${key} must be a number of milliseconds`);
      values[key] = Number(values[key]);
    }
  } catch (err) {
    die(`error: ${err.message}\n${USAGE}`, 2);
  }
  return values;
}

function carUrl(text) {
  const url = new URL(text.replace(/^http/, 'ws'));
  if (url.pathname === '/') url.pathname = '/ws/car';
  return url.href;
}

const opts = parse();
const ws = new WebSocket(carUrl(opts.url));
const send = (message) => ws.send(JSON.stringify(message));
let signedIn = false;
const sendSignals = () => opts.signal.forEach((payload) => send({ type: 'signal', payload }));

const timeout = setTimeout(() => die('timed out signing in'), opts['timeout-ms']);

ws.on('open', () => {
  if (opts.pair) send({ type: 'pair', code: opts.pair });
  else send({ type: 'auth', car_token: opts.token });
});

ws.on('message', (data) => {
  const message = JSON.parse(data.toString());
  if (message.type === 'error') die(message.message);
  if (opts.pair) {
    if (message.type !== 'paired') return;
    process.stdout.write(`${JSON.stringify({ car_id: message.car_id, car_token: message.car_token })}\n`);
    process.exit(0);
  }
  process.stdout.write(`${JSON.stringify(message)}\n`);
  if (!signedIn && message.type === 'ready') {
    signedIn = true;
    clearTimeout(timeout);
    sendSignals();
    setTimeout(() => {
      if (opts.until) die(`no "${opts.until}" within ${opts['wait-ms']} ms`);
      process.exit(0);
    }, opts['wait-ms']);
  }
  if (signedIn && message.type === 'host_online' && opts['resend-on-host-online']) sendSignals();
  if (signedIn && opts.until && (message.type === opts.until || message.payload?.kind === opts.until)) {
    process.exit(0);
  }
});

ws.on('error', (err) => die(`connection failed: ${err.message}`));
ws.on('close', () => die('connection closed by the server'));
