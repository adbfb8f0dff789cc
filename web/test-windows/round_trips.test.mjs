// The installed Windows program from one version to the next (see installed.js): refused
// updates that change nothing; an upgrade by the next version's installer while the agent runs
// in the tray, then the uninstaller while the new version runs; and self-update from a feed on
// 127.0.0.1 that offers the next version's real installer. The next version is the same
// program one patch version newer (VANTAGLIDE_NEXT_VERSION_INSTALLER in src/CMakeLists.txt).
// The agent's first update check comes a minute after it starts.
//
// Run inside the loopback-only namespace (web/test-browser/run-in-netns.sh), with the installer
// in VANTAGLIDE_INSTALLER and the next version's in VANTAGLIDE_NEXT_INSTALLER.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { eventually, startServer } from '../test-browser/harness.js';
import { INSTALLER, installInFreshPrefix, windowsPath } from './installed.js';
import { startFeedServer } from './update_feed.js';

const NEXT_INSTALLER = process.env.VANTAGLIDE_NEXT_INSTALLER;
const versionOf = (installer) => /VantaGlideSetup-(\d+\.\d+\.\d+)\.exe$/.exec(installer)?.[1];
const OLD = versionOf(INSTALLER ?? '');
const NEW = versionOf(NEXT_INSTALLER ?? '');
const pattern = (text) => text.replaceAll('.', '\\.');

const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantaGlide';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const seconds = (since) => `${((Date.now() - since) / 1000).toFixed(1)} s`;

let prefix;
let prefixReady;

before(() => {
  assert.ok(NEXT_INSTALLER, 'VANTAGLIDE_NEXT_INSTALLER names the next version\'s installer');
  assert.ok(OLD && NEW && OLD !== NEW, `two versions to go between: ${INSTALLER}, ${NEXT_INSTALLER}`);
  const started = Date.now();
  prefix = installInFreshPrefix();
  prefixReady = seconds(started);
});

after(() => prefix?.stop());

// What the installed program says it is.
function installedVersion() {
  const printed = prefix.wine([prefix.program, '--version']);
  return /^vantaglide-host (\S+)$/m.exec(printed.stdout)?.[1];
}

// A value under HKCU as `reg query` prints it, or null when there is none.
function registryValue(key, name) {
  const query = prefix.wine(['reg', 'query', key, '/v', name]);
  if (query.status !== 0) return null;
  return new RegExp(`^\\s*${name}\\s+REG_\\w+\\s+(.*?)\\s*$`, 'm').exec(query.stdout)?.[1] ?? null;
}

// Every file of the installation with its SHA-256.
function installedFiles() {
  const { folder } = prefix.installed;
  const files = {};
  for (const name of readdirSync(folder, { recursive: true })) {
    const path = join(folder, name);
    if (statSync(path).isFile()) files[name] = sha256(readFileSync(path));
  }
  return files;
}

// The tray agent's log file in its data folder: what every copy that ran with it wrote.
function logText(dataDir) {
  try {
    return readFileSync(join(dataDir, 'logs', 'vantaglide-host.log'), 'utf8');
  } catch {
    return '';
  }
}

// The log from the start of the copy of `version` on (what that copy wrote, and later ones).
async function logOfVersion(dataDir, version, ms) {
  const start = new RegExp(`updater: version ${pattern(version)}: automatic updates on$`, 'm');
  return eventually(() => {
    const text = logText(dataDir);
    const found = start.exec(text);
    return found && text.slice(found.index);
  }, `the log of version ${version} in ${dataDir}`, ms);
}

// The agent's exit status once it has ended, or null while it still runs after `ms`.
async function exitStatus(agent, ms) {
  let timer;
  await Promise.race([
    new Promise((resolve) => (agent.child.exitCode !== null ? resolve() : agent.child.once('exit', resolve))),
    new Promise((resolve) => (timer = setTimeout(resolve, ms))),
  ]);
  // A timer left waiting would keep the test file's process up for its whole time.
  clearTimeout(timer);
  return agent.child.exitCode;
}

// The orderly stop, as Quit and WM_CLOSE take it.
const ORDERLY_STOP = /INFO vantaglide_host::agent: stopping: closing every stream$/m;

// The next version's installer at /VantaGlideSetup-<version>.exe, and the feed offering it.
function offerNextVersion(feeds) {
  const installer = readFileSync(NEXT_INSTALLER);
  return {
    version: NEW,
    url: feeds.serve(`/VantaGlideSetup-${NEW}.exe`, installer),
    sha256: sha256(installer),
  };
}

describe('the installed Windows program between versions', () => {
  test('refuses a feed changed after it was signed and an installer that does not match the feed, and changes nothing', async (t) => {
    const server = await startServer({ iceServers: [] });
    t.after(() => server.stop());
    const feeds = await startFeedServer();
    t.after(() => feeds.close());
    const genuine = offerNextVersion(feeds);
    const other = Buffer.from('MZ: not the release');
    const tampered = feeds.publishFeed(
      '/tampered.json',
      { ...genuine, url: feeds.serve('/other.exe', other), sha256: sha256(other) },
      { signedBytes: Buffer.from(JSON.stringify(genuine)) },
    );
    const mismatched = feeds.publishFeed('/mismatched.json', { ...genuine, sha256: sha256(other) });
    t.diagnostic(`a fresh prefix, booted and with ${OLD} installed: ${prefixReady}`);
    const files = installedFiles();

    // Side by side (copies with --pair may run so), each with its first check a minute on.
    const cases = [
      { feed: tampered, refusal: /update check failed: the update feed was refused: its signature does not match the publisher's key$/ },
      { feed: mismatched, refusal: new RegExp(`update check failed: the installer of version ${pattern(NEW)} did not match its checksum$`) },
    ].map((check) => {
      const agent = prefix.startInstalledAgent(server.http(''), { VANTAGLIDE_UPDATE_URL: check.feed });
      t.after(() => agent.stop('SIGKILL'));
      return { ...check, agent };
    });
    for (const { agent, refusal } of cases) {
      await agent.waitForLine(/signed in to server$/, 120_000);
      await agent.waitForLine(refusal, 180_000);
    }
    for (const { agent } of cases) {
      assert.equal(agent.child.exitCode, null, `the agent ended:\n${agent.lines.join('\n')}`);
      assert.equal(agent.linesLike(/restarting into/).length, 0, agent.lines.join('\n'));
    }
    assert.deepEqual(installedFiles(), files);
    assert.equal(installedVersion(), OLD);
  });

  test('an upgrade while the agent runs in the tray stops it in order and starts the new version; uninstalling then stops that and removes the program', async (t) => {
    const server = await startServer({ iceServers: [] });
    t.after(() => server.stop());
    assert.equal(installedVersion(), OLD);
    const agent = prefix.startInstalledAgent(server.http(''), {}, []);
    t.after(() => agent.stop('SIGKILL'));
    await agent.waitForLine(new RegExp(`version ${pattern(OLD)}: automatic updates on$`), 120_000);
    await agent.waitForLine(/signed in to server$/, 120_000);
    const stale = join(prefix.installed.folder, 'lib', 'gstreamer-1.0', 'libgststale.dll');
    writeFileSync(stale, 'left by an older version');

    // The copy that the installer starts has the installer's environment: the same server and
    // data folder.
    const upgraded = Date.now();
    const setup = prefix.wine([NEXT_INSTALLER, '/S'], {
      env: { VANTAGLIDE_URL: server.http(''), VANTAGLIDE_DATA: windowsPath(agent.dataDir) },
    });
    assert.equal(setup.status, 0, `the upgrade failed: ${setup.stdout}${setup.stderr}`);
    t.diagnostic(`the next version's installer, while the agent ran: ${seconds(upgraded)}`);
    // Its end is seen once this process looks again: spawnSync held everything else.
    assert.equal(await exitStatus(agent, 10_000), 0, `the agent still ran or failed:\n${agent.lines.join('\n')}\n${agent.stderr}`);
    assert.match(agent.lines.join('\n'), ORDERLY_STOP);
    assert.ok(!existsSync(stale), 'the old plugin went with the upgrade');
    await logOfVersion(agent.dataDir, NEW, 120_000);
    await eventually(() => server.logs.filter((line) => /host signed in/.test(line)).length >= 2,
      'the new version to sign in', 120_000);
    t.diagnostic(`upgrade, from the installer's start to the new version signed in: ${seconds(upgraded)}`);
    assert.equal(installedVersion(), NEW);
    assert.equal(registryValue(UNINSTALL_KEY, 'DisplayVersion'), NEW);

    // "Start with Windows", as the tray's menu turns it on.
    const set = prefix.wine(['reg', 'add', RUN_KEY, '/v', 'VantaGlide', '/t', 'REG_SZ', '/d', prefix.program, '/f']);
    assert.equal(set.status, 0, set.stdout + set.stderr);
    assert.ok(registryValue(RUN_KEY, 'VantaGlide'));
    // The uninstaller runs from a copy of itself, so its own process ends at once.
    const uninstalled = Date.now();
    const uninstall = prefix.wine([`${prefix.installed.windows}\\uninstall.exe`, '/S']);
    assert.equal(uninstall.status, 0, `the uninstaller failed: ${uninstall.stdout}${uninstall.stderr}`);
    await eventually(() => !existsSync(prefix.installed.folder), 'the program\'s folder to go', 120_000)
      .catch((error) => assert.fail(`${error.message}; left: ${readdirSync(prefix.installed.folder, { recursive: true })}`));
    t.diagnostic(`uninstall, while the new version ran: ${seconds(uninstalled)}`);
    assert.match(await logOfVersion(agent.dataDir, NEW, 0), ORDERLY_STOP);
    assert.equal(registryValue(RUN_KEY, 'VantaGlide'), null);
    assert.equal(registryValue(UNINSTALL_KEY, 'InstallLocation'), null);
  });

  test('updates itself: takes the next version from its signed feed, checks it, stops in order and the next version runs', async (t) => {
    const server = await startServer({ iceServers: [] });
    t.after(() => server.stop());
    const feeds = await startFeedServer();
    t.after(() => feeds.close());
    const feed = feeds.publishFeed('/feed.json', offerNextVersion(feeds));
    // Installed again: the test before uninstalled it.
    const installing = Date.now();
    const setup = prefix.wine([INSTALLER, '/S']);
    assert.equal(setup.status, 0, `the installer failed: ${setup.stdout}${setup.stderr}`);
    t.diagnostic(`install of ${OLD} into the booted prefix: ${seconds(installing)}`);
    assert.equal(installedVersion(), OLD);

    const started = Date.now();
    const agent = prefix.startInstalledAgent(server.http(''), { VANTAGLIDE_UPDATE_URL: feed }, []);
    t.after(() => agent.stop('SIGKILL'));
    await agent.waitForLine(new RegExp(`version ${pattern(OLD)}: automatic updates on$`), 120_000);
    await agent.waitForLine(new RegExp(`update ${pattern(NEW)} available, downloading$`), 180_000);
    const found = Date.now();
    await agent.waitForLine(new RegExp(`restarting into ${pattern(NEW)}$`), 120_000);
    // It ends in order: status 1 would be the stop's watchdog ending a stop that hung.
    const stopping = Date.now();
    const status = await exitStatus(agent, 60_000);
    t.diagnostic(`the old version's exit status: ${status}, ${seconds(stopping)} after it began to restart`);
    assert.equal(status, 0, `the agent still ran or failed:\n${agent.lines.join('\n')}\n${agent.stderr}`);
    assert.match(agent.lines.join('\n'), ORDERLY_STOP);
    await logOfVersion(agent.dataDir, NEW, 120_000);
    t.diagnostic(`self-update, from the agent's start (its first check a minute on) to the next version running: ${seconds(started)}; from the feed's answer: ${seconds(found)}`);
    assert.equal(installedVersion(), NEW);
    assert.equal(registryValue(UNINSTALL_KEY, 'DisplayVersion'), NEW);
    // The next version forgets the downloaded installer it was installed from.
    const updates = join(prefix.installed.folder, 'updates');
    await eventually(() => !existsSync(join(updates, 'pending.json')), 'the pending update to be forgotten', 30_000);
    // The next version writes its log into the old one's data folder, which the hooks remove:
    // it ends first.
    const ended = prefix.wine(['taskkill', '/F', '/IM', 'vantaglide-host.exe']);
    assert.equal(ended.status, 0, ended.stdout + ended.stderr);
  });
});
