// One whole run of the agent for the leak check of `./run test`: start, pair a car page in
// headless Chromium, stream to it, then stop the agent (SIGTERM, as the tray's Quit takes the
// same path) while it streams. The agent under test is $VANTAGLIDE_HOST, the ASan build there,
// run with LeakSanitizer on: its report is written at exit, which only an agent that ends by
// returning from main gets to. Run through ../test-browser/run-in-netns.sh.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  enterCode,
  eventually,
  inboundVideo,
  launchBrowser,
  openCarPage,
  startAgent,
  startServer,
  waitForState,
} from '../test-browser/harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('an agent stopped while it streams ends with status 0 after closing the stream', async (t) => {
  // An empty ICE server list: the default STUN server has no name in the namespace.
  const server = await startServer({ iceServers: [] });
  t.after(() => server.stop());
  const agent = startAgent({ serverUrl: server.http(''), env: { VANTAGLIDE_LOG: 'vantaglide_host=debug' } });
  t.after(() => agent.stop('SIGKILL'));
  // Sanitized and started cold, the agent takes longer to print its code than a release build.
  const code = await agent.pairingCode(60_000);
  const page = await openCarPage(browser, server, { width: 640, height: 360 });
  t.after(() => page.context().close().catch(() => {}));
  await enterCode(page, code);
  await waitForState(page, 'streaming', 60_000);
  await eventually(async () => ((await inboundVideo(page))?.framesDecoded ?? 0) >= 10, 'frames decoded', 60_000);

  const from = agent.lines.length;
  assert.equal(await agent.stop('SIGTERM'), 0, `${agent.lines.join('\n')}\n${agent.stderr}`);
  assert.ok(agent.linesLike(/agent: stopping: closing every stream$/, from).length === 1, agent.lines.join('\n'));
  assert.ok(agent.linesLike(/streaming cars count=0$/, from).length >= 1, agent.lines.join('\n'));
});
