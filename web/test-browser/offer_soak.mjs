// Measures whether the agent's threads and memory stay flat while one car
// offers again and again: the car page pairs with the agent, then gives up its
// session and offers a new one (or, with --reload, is reloaded, as a driver
// reloading the page does: a new socket, sign-in and session), N times in a
// row, each time waiting until the new stream plays. After the chosen sessions it reads the agent's thread count,
// its encode threads and its resident memory from /proc, and prints a table.
//
//   cd web
//   VANTAGLIDE_HOST=../build/vantaglide-host \
//     test-browser/run-in-netns.sh node test-browser/offer_soak.mjs [--offers 50] [--at 1,10,25,50]
//       [--size 1280x720] [--settle-ms 1000] [--reload] [--log FILE]
//
// --log writes everything the agent printed (standard output, then standard
// error) to FILE, e.g. with GST_TRACERS='leaks(filters="GstPipeline,GstWebRTCBin")'
// and GST_DEBUG=GST_TRACER:7 in the environment to see what GStreamer leaves behind;
// with GST_LEAKS_TRACER_SIG=1 as well, the tracer lists the objects alive after
// the last session, while the current stream still plays.

import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { ENCODE_THREAD, enterCode, eventually, inboundVideo, launchBrowser, openCarPage, startAgent, startServer, waitForState } from './harness.js';

const usage = 'usage: offer_soak.mjs [--offers N] [--at 1,10,25,50] [--size WxH] [--settle-ms MS] [--reload] [--log FILE]';

function options() {
  const { values } = parseArgs({
    options: {
      offers: { type: 'string', default: '50' },
      at: { type: 'string', default: '1,10,25,50' },
      size: { type: 'string', default: '1280x720' },
      'settle-ms': { type: 'string', default: '1000' },
      log: { type: 'string' },
      reload: { type: 'boolean', default: false },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log(usage);
    process.exit(0);
  }
  const offers = Number(values.offers);
  const at = values.at.split(',').map(Number);
  const size = /^(\d+)x(\d+)$/.exec(values.size);
  const settleMs = Number(values['settle-ms']);
  const bad =
    !Number.isInteger(offers) ||
    offers < 1 ||
    !at.every((n) => Number.isInteger(n) && n >= 1 && n <= offers) ||
    !size ||
    !Number.isInteger(settleMs) ||
    settleMs < 0;
  if (bad) {
    console.error(`error: bad options\n${usage}`);
    process.exit(2);
  }
  return {
    offers,
    at: new Set(at),
    width: Number(size[1]),
    height: Number(size[2]),
    settleMs,
    reload: values.reload,
    log: values.log,
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until the page plays its current session: streaming, with frames decoded
// by the current peer connection.
async function playing(page) {
  await waitForState(page, 'streaming', 30_000);
  await eventually(async () => ((await inboundVideo(page))?.framesDecoded ?? 0) >= 10, 'ten decoded frames', 15_000);
}

async function main() {
  const { offers, at, width, height, settleMs, reload, log } = options();
  const server = await startServer({ iceServers: [] });
  const agent = startAgent({ serverUrl: server.http('') });
  const browser = await launchBrowser();
  const rows = [];
  try {
    const code = await agent.pairingCode();
    const page = await openCarPage(browser, server, { width, height });
    await enterCode(page, code);
    for (let session = 1; session <= offers; session++) {
      if (session > 1 && reload) {
        await page.reload();
      } else if (session > 1) {
        const restarted = await page.evaluate(() => window.vantaglide.restart());
        if (!restarted) throw new Error(`session ${session}: the page could not offer again`);
      }
      await playing(page);
      if (at.has(session)) {
        await sleep(settleMs); // the replaced stream's threads end within a frame or two
        rows.push({
          session,
          threads: agent.threadCount(),
          encode: agent.encodeThreads().length,
          rssKiB: agent.rssKiB(),
        });
      }
    }
    if (page.problems.length) console.error(`page problems:\n${page.problems.join('\n')}`);
    if (process.env.GST_LEAKS_TRACER_SIG) {
      // GStreamer's leaks tracer lists the objects still alive on SIGUSR1.
      agent.child.kill('SIGUSR1');
      await sleep(1000);
    }
  } finally {
    await browser.close();
    const status = await agent.stop();
    await server.stop();
    if (log) writeFileSync(log, `${agent.lines.join('\n')}\n${agent.stderr}`);
    if (status !== 0) console.error(`the agent ended with ${status}`);
  }

  const offersSeen = agent.lines.filter((line) => /rtc_sender: peer connection: connected$/.test(line)).length;
  const how = reload ? 'page loads' : 'offers';
  console.log(`${offers} ${how} of one car at ${width}x${height}; ${offersSeen} connections; after each sample ${settleMs} ms of rest`);
  console.log(`${'session'.padStart(8)} ${'threads'.padStart(8)} ${ENCODE_THREAD.padStart(16)} ${'VmRSS KiB'.padStart(10)}`);
  for (const row of rows) {
    console.log(
      `${String(row.session).padStart(8)} ${String(row.threads).padStart(8)} ${String(row.encode).padStart(16)} ${String(row.rssKiB).padStart(10)}`,
    );
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
