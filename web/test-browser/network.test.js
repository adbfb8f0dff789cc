// The agent's test pattern watched by the car page through an impaired network: the car
// reaches the agent only through a TURN server behind the network emulator (see
// test_support/car_network.js). Run through run-in-netns.sh: see harness.js.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startCarNetwork } from '../test_support/car_network.js';
import { NETWORK_PROFILES } from '../test_support/network_emulator.js';
import { enterCode, inboundVideo, launchBrowser, openCarPage, startAgent, startServer, waitForState } from './harness.js';
import { recordPresentedFrames } from './presented_frames.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The longest run of frames whose time code could not be read (a broken picture), and the
// longest gap between two presented frames, from what recordPresentedFrames saw.
function brokenAndFrozen(seen) {
  let longestGapMs = 0;
  let longestSkip = 0;
  for (let i = 1; i < seen.length; i += 1) {
    longestGapMs = Math.max(longestGapMs, seen[i].presentMs - seen[i - 1].presentMs);
    longestSkip = Math.max(longestSkip, seen[i].frame - seen[i - 1].frame - 1);
  }
  return { longestGapMs, longestSkip };
}

test('through a good mobile network the picture keeps coming and recovers from loss without a broken stretch', async (t) => {
  const network = await startCarNetwork(NETWORK_PROFILES['good-mobile'], { seed: 5 });
  t.after(() => network.stop());
  const server = await startServer({ iceServers: [] });
  t.after(() => server.stop());
  const agent = startAgent({ serverUrl: server.http(''), env: { VANTAGLIDE_LOG: 'debug' } });
  t.after(() => agent.stop());

  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  t.after(() => context.close());
  await network.routeCar(context);
  const page = await openCarPage(browser, server, { context });
  await enterCode(page, await agent.pairingCode());
  await waitForState(page, 'streaming', 30_000);

  // The agent answered with retransmission: an rtx payload for its H.264 one, and NACKs.
  const answer = await page.evaluate(() => window.vantaglide.pc.remoteDescription.sdp);
  const h264 = /a=rtpmap:(\d+) H264\/90000/.exec(answer)?.[1];
  assert.ok(h264, answer);
  assert.match(answer, new RegExp(`a=fmtp:\\d+ apt=${h264}\\r\\n`), answer);
  assert.match(answer, new RegExp(`a=rtcp-fb:${h264} nack\\r\\n`), answer);
  // And no red/ulpfec, though the car offers them: webrtcbin's red path drops the playout-delay
  // extension, and on a lossy link FEC did not shorten the freezes that retransmission leaves.
  const offer = await page.evaluate(() => window.vantaglide.pc.localDescription.sdp);
  assert.match(offer, /a=rtpmap:\d+ ulpfec\/90000/, offer);
  assert.doesNotMatch(answer, /a=rtpmap:\d+ (red|ulpfec)\/90000/i, answer);

  // 15 s at 30 frames a second, read in the page as they are shown.
  const { seen, unreadable } = await page.evaluate(recordPresentedFrames, { frames: 450, timeoutMs: 20_000 });
  const stats = network.emulator.stats();
  const { longestGapMs, longestSkip } = brokenAndFrozen(seen);
  const inbound = await inboundVideo(page);
  const recovered = { nacks: inbound?.nackCount, retransmitted: inbound?.retransmittedPacketsReceived };
  const report = JSON.stringify({ read: seen.length, unreadable, longestGapMs, longestSkip, recovered, stats });
  t.diagnostic(report);
  // The emulator did lose packets on the way to the car: the stream had something to recover from.
  assert.ok(stats.toCar.lost > 0 && stats.toCar.sent > 300, report);
  // The picture kept coming: most frames were shown and none of the gaps was long.
  assert.ok(seen.length >= 400, report);
  assert.ok(longestGapMs < 500, report);
  // A lost packet costs at most a short stretch: never a run of broken pictures.
  assert.ok(unreadable <= 3, report);
  assert.ok(longestSkip <= 6, report);
  assert.deepEqual(page.problems, []);
});
