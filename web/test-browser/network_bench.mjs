// What the car sees on the networks it meets: for each profile, a fresh agent streams its test
// pattern to the car page in headless Chromium, reached only through the network emulator
// (test_support/car_network.js), and the page reads the time code of every frame it presents.
// Per profile: glass-to-glass median and p95, frames captured / presented / unreadable,
// freezes (gaps over 3 frame intervals and over 150 ms) as a count and a share of the time,
// the longest broken-picture stretch, keyframes the agent was asked for and why, NACKs,
// retransmissions and FEC (and whether red/ulpfec were offered and answered), the bitrate
// over time, and for "narrow" how long the stream took to fit the link and to recover after.
// Writes network.md, network.json and network.png into the artefacts folder. Nothing is
// asserted: a benchmark.
//
//   cd web
//   VANTAGLIDE_HOST=../build/vantaglide-host \
//     test-browser/run-in-netns.sh node test-browser/network_bench.mjs [--profiles a,b] [--size 1280x720] [--seed 11] [--out DIR]

import { spawn } from 'node:child_process';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { startCarNetwork } from '../test_support/car_network.js';
import { NETWORK_PROFILES } from '../test_support/network_emulator.js';
import { drawPlot, runBenchmark } from './bench_output.js';
import {
  REPO_DIR,
  artefactsDir,
  enterCode,
  inboundVideo,
  openCarPage,
  startAgent,
  startServer,
  tempDir,
  waitForState,
} from './harness.js';
import { recordPresentedFrames } from './presented_frames.js';

// The first two cores this process may run on (from its affinity, so a bench confined with
// taskset keeps its busy loops inside the same cores).
function firstTwoCpus() {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '0-1';
  const cpus = list.split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
  return cpus.slice(0, 2).join(',');
}

// Each profile: the emulator's settings, how long it is watched, and what runs beside it.
const PROFILES = {
  clean: { network: NETWORK_PROFILES.clean, seconds: 20 },
  'good-mobile': { network: NETWORK_PROFILES['good-mobile'], seconds: 20 },
  'poor-mobile': { network: NETWORK_PROFILES['poor-mobile'], seconds: 20 },
  // The busy pattern needs more than the narrowed link carries, as a playing video would.
  narrow: { network: NETWORK_PROFILES.narrow, seconds: 40, busy: true, linkKbps: 4000, narrowFromMs: 10_000, narrowToMs: 30_000 },
  // Two cores, shared by the agent and two busy loops: a small PC with something else at work.
  'cpu-contention': { network: NETWORK_PROFILES.clean, seconds: 20, busyLoops: 2, cpus: firstTwoCpus() },
};

const FRAME_MS = 1000 / 30;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const quantile = (values, q) => {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

function options() {
  const { values } = parseArgs({
    options: {
      profiles: { type: 'string', default: Object.keys(PROFILES).join(',') },
      size: { type: 'string', default: '1280x720' },
      seed: { type: 'string', default: '11' },
      out: { type: 'string' },
    },
  });
  const size = /^(\d+)x(\d+)$/.exec(values.size);
  const profiles = values.profiles.split(',');
  const seed = Number(values.seed);
  if (!size || !Number.isInteger(seed) || profiles.some((name) => !PROFILES[name])) {
    console.error(`usage: network_bench.mjs [--profiles ${Object.keys(PROFILES).join(',')}] [--size WxH] [--seed N] [--out DIR]`);
    process.exit(2);
  }
  return { profiles, width: Number(size[1]), height: Number(size[2]), seed, out: values.out ?? artefactsDir() };
}

// Busy loops beside the agent, one process each (on `cpus` only, when given), until stopped.
function busyLoops(count, cpus) {
  const command = cpus ? ['taskset', ['-c', cpus, process.execPath, '-e', 'for (;;) {}']] : [process.execPath, ['-e', 'for (;;) {}']];
  const loops = Array.from({ length: count }, () => spawn(...command, { stdio: 'ignore' }));
  return () => loops.forEach((loop) => loop.kill('SIGKILL'));
}

// The agent as the harness starts it, confined to `cpus` when given (through a small script
// in VANTAGLIDE_HOST, which the harness runs).
function agentBinary(cpus) {
  const binary = process.env.VANTAGLIDE_HOST ?? join(REPO_DIR, 'build', 'vantaglide-host');
  if (!cpus) return binary;
  const script = join(tempDir(), 'confined-agent.sh');
  writeFileSync(script, `#!/bin/sh\nexec taskset -c ${cpus} '${binary}' "$@"\n`);
  chmodSync(script, 0o755);
  return script;
}

async function measure(browser, name, settings) {
  const profile = PROFILES[name];
  const { schedule = [], ...link } = profile.network;
  const network = await startCarNetwork(link, { seed: settings.seed });
  const server = await startServer({ iceServers: [] });
  const env = { VANTAGLIDE_LOG: 'debug', ...(profile.busy && { VANTAGLIDE_TEST_PATTERN: 'busy' }) };
  const host = process.env.VANTAGLIDE_HOST;
  process.env.VANTAGLIDE_HOST = agentBinary(profile.cpus);
  const agent = startAgent({ serverUrl: server.http(''), env });
  process.env.VANTAGLIDE_HOST = host;
  const context = await browser.newContext({ viewport: { width: settings.width, height: settings.height } });
  const stopLoops = profile.busyLoops ? busyLoops(profile.busyLoops, profile.cpus) : () => {};
  try {
    await network.routeCar(context);
    const page = await openCarPage(browser, server, { context });
    await enterCode(page, await agent.pairingCode());
    await waitForState(page, 'streaming', 30_000);
    await sleep(2000); // past the first keyframe and the rate control's start

    const startedAt = Date.now();
    const linesFrom = agent.lines.length;
    network.emulator.runSchedule(schedule);
    // The bitrate the car receives, once a second, beside the page's reading of the frames.
    const bitrate = [];
    let last = await inboundVideo(page);
    const sampler = setInterval(async () => {
      const now = await inboundVideo(page).catch(() => null);
      if (now && last) {
        bitrate.push({ t: (Date.now() - startedAt) / 1000, kbps: ((now.bytesReceived - last.bytesReceived) * 8) / (now.timestamp - last.timestamp) });
      }
      last = now;
    }, 1000);
    const first = await inboundVideo(page);
    const { seen, unreadable, brokenAt } = await page.evaluate(recordPresentedFrames, {
      frames: profile.seconds * 30,
      timeoutMs: profile.seconds * 1000,
    });
    clearInterval(sampler);
    const end = await inboundVideo(page);
    const sdp = await page.evaluate(() => ({ offer: window.vantaglide.pc.localDescription?.sdp ?? '', answer: window.vantaglide.pc.remoteDescription?.sdp ?? '' }));
    return summarise({ name, profile, seen, unreadable, brokenAt, bitrate, first, end, sdp, stats: network.emulator.stats(), lines: agent.lines.slice(linesFrom), startedAt });
  } finally {
    stopLoops();
    await context.close();
    await agent.stop();
    await server.stop();
    await network.stop();
  }
}

// The payload types of the red and ulpfec formats a description carries.
function fecFormats(sdp) {
  const pt = (name) => new RegExp(`a=rtpmap:(\\d+) ${name}/90000`, 'i').exec(sdp)?.[1] ?? null;
  return { red: pt('red'), ulpfec: pt('ulpfec') };
}

function summarise({ name, profile, seen, unreadable, brokenAt, bitrate, first, end, sdp, stats, lines, startedAt }) {
  const glass = seen.map((f) => f.presentMs - f.captureMs);
  const frames = seen.map((f) => f.frame);
  const shownMs = seen.length > 1 ? seen.at(-1).presentMs - seen[0].presentMs : 0;
  // A freeze: the same picture stays longer than 3 frame intervals and than 150 ms.
  const gaps = seen.slice(1).map((f, i) => f.presentMs - seen[i].presentMs).filter((gap) => gap > Math.max(3 * FRAME_MS, 150));
  // A broken stretch: unreadable frames one after another, less than two intervals apart.
  let longestBrokenMs = 0;
  for (let i = 0, start = 0; i < brokenAt.length; i += 1) {
    if (i > 0 && brokenAt[i] - brokenAt[i - 1] > 2 * FRAME_MS) start = i;
    longestBrokenMs = Math.max(longestBrokenMs, brokenAt[i] - brokenAt[start] + FRAME_MS);
  }
  const delta = (field) => (end?.[field] ?? 0) - (first?.[field] ?? 0);
  const asked = (pattern) => lines.filter((line) => pattern.test(line)).length;
  const keyframes = {
    decoded: (end?.keyFramesDecoded ?? 0) - (first?.keyFramesDecoded ?? 0),
    carRequest: asked(/keyframe asked for: the car's request/),
    pictureLoss: asked(/keyframe asked for: picture loss/),
    queueDrop: asked(/keyframe asked for: the frame queue was full/),
  };
  const result = {
    profile: name,
    glassMedian: quantile(glass, 0.5),
    glassP95: quantile(glass, 0.95),
    framesCaptured: frames.length ? Math.max(...frames) - Math.min(...frames) + 1 : 0,
    framesPresented: seen.length ? seen.at(-1).presentedFrames - seen[0].presentedFrames + 1 : 0,
    framesRead: seen.length,
    unreadable,
    freezes: gaps.length,
    freezeShare: shownMs ? gaps.reduce((sum, gap) => sum + gap, 0) / shownMs : null,
    longestBrokenMs,
    keyframes,
    nacks: (end?.nackCount ?? 0) - (first?.nackCount ?? 0),
    retransmitted: (end?.retransmittedPacketsReceived ?? 0) - (first?.retransmittedPacketsReceived ?? 0),
    // FEC counts where the browser gives them (null where it does not).
    fec: end?.fecPacketsReceived === undefined ? null : end.fecPacketsReceived - (first?.fecPacketsReceived ?? 0),
    fecDiscarded: end?.fecPacketsDiscarded === undefined ? null : end.fecPacketsDiscarded - (first?.fecPacketsDiscarded ?? 0),
    // The share of the received bytes that were FEC packets (where the browser counts them).
    fecByteShare: end?.fecBytesReceived === undefined ? null : (end.fecBytesReceived - (first?.fecBytesReceived ?? 0)) / Math.max(1, end.bytesReceived - (first?.bytesReceived ?? 0)),
    // red/ulpfec in the car's offer and in the agent's answer.
    fecOffered: fecFormats(sdp.offer),
    fecAnswered: fecFormats(sdp.answer),
    // How long a frame waited in the car's jitter buffer on average, ms.
    jitterBufferMs: delta('jitterBufferEmittedCount') > 0 ? (delta('jitterBufferDelay') * 1000) / delta('jitterBufferEmittedCount') : null,
    // The car's last inbound-rtp report of the video, as it gave it.
    inbound: end,
    lost: { toCar: stats.toCar.lost + stats.toCar.queueDrops, toHost: stats.toHost.lost + stats.toHost.queueDrops },
    bitrate,
    // What the agent's bitrate controller did, as it logged it.
    controller: lines.filter((line) => /adaptive bitrate/.test(line)),
    // The playout delays the agent asked the car for and why, as it logged them.
    playoutDelay: lines.filter((line) => /playout delay \d+ ms/.test(line)),
    // Every frame read: its number, glass-to-glass ms and when it was shown (s from the first).
    frames: seen.map((f) => [f.frame, Math.round(f.presentMs - f.captureMs), (f.presentMs - (seen[0]?.presentMs ?? 0)) / 1000]),
  };
  if (profile.linkKbps) {
    // Seconds from the narrowing until the controller's target first fits the link, and from
    // the release until the target is back to where it was before (from its log lines; the
    // received rate alone cannot tell: a saturated link carries its rate either way).
    const targets = result.controller.map((line) => ({
      t: (Date.parse(line.slice(0, 24)) - startedAt) / 1000,
      kbps: Number(/kbps=(\d+)/.exec(line)[1]),
    }));
    const from = profile.narrowFromMs / 1000;
    const to = profile.narrowToMs / 1000;
    const before = targets.filter((c) => c.t < from).at(-1)?.kbps ?? 12000; // the agent's start
    const fits = targets.find((c) => c.t >= from && c.kbps <= profile.linkKbps);
    const back = targets.find((c) => c.t >= to && c.kbps >= before * 0.9);
    result.narrow = { beforeKbps: before, fitsAfterS: fits ? fits.t - from : null, recoversAfterS: back ? back.t - to : null };
  }
  return result;
}

const fixed = (value, digits = 0) => (value === null || value === undefined ? '–' : Number(value).toFixed(digits));

function table(results, settings, load) {
  const rows = [
    ['glass-to-glass median ms', (r) => fixed(r.glassMedian, 1)],
    ['glass-to-glass p95 ms', (r) => fixed(r.glassP95, 1)],
    ['jitter buffer mean ms', (r) => fixed(r.jitterBufferMs, 1)],
    ['frames captured / presented / read', (r) => `${r.framesCaptured} / ${r.framesPresented} / ${r.framesRead}`],
    ['unreadable frames', (r) => String(r.unreadable)],
    ['longest broken stretch ms', (r) => fixed(r.longestBrokenMs)],
    ['freezes (count, share of time)', (r) => `${r.freezes}, ${fixed((r.freezeShare ?? 0) * 100, 1)} %`],
    ['keyframes decoded (car / loss / queue asked)', (r) => `${r.keyframes.decoded} (${r.keyframes.carRequest} / ${r.keyframes.pictureLoss} / ${r.keyframes.queueDrop})`],
    ['NACKs / retransmitted / FEC packets', (r) => `${r.nacks} / ${r.retransmitted} / ${r.fec ?? '–'}`],
    ['FEC packets discarded, share of bytes', (r) => `${r.fecDiscarded ?? '–'}, ${r.fecByteShare === null ? '–' : fixed(r.fecByteShare * 100, 1) + ' %'}`],
    ['red / ulpfec offered; answered', (r) => `${r.fecOffered.red ?? '–'} / ${r.fecOffered.ulpfec ?? '–'}; ${r.fecAnswered.red ?? '–'} / ${r.fecAnswered.ulpfec ?? '–'}`],
    ['packets lost to car / to host', (r) => `${r.lost.toCar} / ${r.lost.toHost}`],
    ['playout delay changes (highest ms)', (r) => {
      const delays = r.playoutDelay.map((line) => Number(/playout delay (\d+) ms/.exec(line)[1]));
      return `${delays.length} (${Math.max(0, ...delays)})`;
    }],
    ['median kbit/s', (r) => fixed(quantile(r.bitrate.map((b) => b.kbps), 0.5))],
    ['narrow: fits the link after s / recovers after s', (r) => (r.narrow ? `${fixed(r.narrow.fitsAfterS, 1)} / ${fixed(r.narrow.recoversAfterS, 1)}` : '')],
  ];
  return [
    `# What the car sees on each network (${settings.width}x${settings.height}@30, seed ${settings.seed}, load ${load.map((l) => l.toFixed(2)).join(' ')})`,
    '',
    `| | ${results.map((r) => r.profile).join(' | ')} |`,
    `|---|${results.map(() => '---').join('|')}|`,
    ...rows.map(([name, cell]) => `| ${name} | ${results.map(cell).join(' | ')} |`),
    '',
  ].join('\n');
}

// network.png: the received bitrate over time, one line per profile, drawn by the browser.
async function plot(browser, results, file) {
  await drawPlot(
    browser,
    { width: 1000, height: 360, file },
    (series) => {
      const ctx = document.getElementById('c').getContext('2d');
      const colours = ['#1f6fd1', '#e07b00', '#2a9d4b', '#c0392b', '#7d3c98'];
      const [left, top, w, h] = [60, 30, 780, 280];
      const tMax = Math.max(1, ...series.flatMap((s) => s.points.map((p) => p.t)));
      const yMax = Math.max(1000, ...series.flatMap((s) => s.points.map((p) => p.kbps))) * 1.1;
      ctx.font = '13px sans-serif';
      ctx.fillText('received kbit/s over seconds', left, 20);
      ctx.strokeStyle = '#999';
      ctx.strokeRect(left, top, w, h);
      for (let v = 0; v <= yMax; v += 1000) ctx.fillText(String(v), 5, top + h - (v / yMax) * h + 4);
      for (let s = 0; s <= tMax; s += 5) ctx.fillText(String(s), left + (s / tMax) * w - 3, top + h + 15);
      series.forEach(({ name, points }, i) => {
        ctx.strokeStyle = colours[i % colours.length];
        ctx.fillStyle = ctx.strokeStyle;
        ctx.fillText(name, left + w + 15, top + 20 + 18 * i);
        ctx.beginPath();
        points.forEach((p, k) => {
          const x = left + (p.t / tMax) * w;
          const y = top + h - (p.kbps / yMax) * h;
          if (k === 0) ctx.moveTo(x, y);
          else ctx.lineTo(x, y);
      });
        ctx.stroke();
      });
    },
    results.map((r) => ({ name: r.profile, points: r.bitrate })),
  );
}

async function main() {
  const settings = options();
  await runBenchmark({
    name: 'network',
    out: settings.out,
    measure: async (browser) => {
      const results = [];
      for (const name of settings.profiles) {
        console.log(`profile ${name}...`);
        results.push(await measure(browser, name, settings));
      }
      return results;
    },
    report: (results, load) => table(results, settings, load),
    plot,
  });
}

await main();
