// The whole chain, end to end: the program (its WebDriver build) in a real window, the toy
// service with its backend, and a game client, all on the loopback address. WebKitWebDriver reads
// the page the way a user sees it and presses its buttons the way a user does; a screenshot of
// each stage is kept.
//
//   PULSARAN_WEBDRIVER_PROGRAM=build/src/pulsaran_webdriver PULSARAN_E2E_ARTIFACTS=build/e2e \
//     tests/shell/with_display.sh node --test tests/e2e/program.test.mjs
//
// One program runs through all the stages, in this order, each starting where the one before it
// left off: pairing; a test pulse; a simulated match; a real match with "Enable" off, then on; the
// toy's disconnect; minimise and restore; the close button. After a failed stage the later ones
// are skipped, since they would only wait for what can no longer come.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { mapWindow, windowOf, windowState } from './desktop.mjs';
import { WebDriverSession, startPeer, waitFor } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, '..', 'peers');
const program = process.env.PULSARAN_WEBDRIVER_PROGRAM;
const artifacts = process.env.PULSARAN_E2E_ARTIFACTS ?? fs.mkdtempSync('/tmp/pulsaran-e2e-');
// The game client's API lives at a fixed address; the program knows no other.
const GAME_CLIENT_PORT = '2999';
// The match the game client plays: the fixture's champion and health.
const fixture = JSON.parse(fs.readFileSync(path.join(peers, 'fixtures', 'allgamedata.json'), 'utf8'));
const champion = fixture.allPlayers.find((p) => p.summonerName === fixture.activePlayer.summonerName).championName;
const { currentHealth, maxHealth } = fixture.activePlayer.championStats;
// Hits of the real match, bigger than any of the simulated match (below 300 HP), so that their
// lines in the activity log cannot be taken for the simulation's.
const HIT_WHILE_DISABLED = Math.round(0.25 * maxHealth);
const HIT_WHILE_ENABLED = Math.round(0.3 * maxHealth);
// The "Intensity" slider is moved from 100 % to 50 %: level 10 of the toy's 20, with a floor
// ("Min intensity") of 15 % of that, level 2, shown as 10 %.
const INTENSITY_STEPS_DOWN = 10;
const MAX_LEVEL = 10;
const MIN_INTENSITY_SHOWN = '10';
const SIMULATED_CHAMPIONS = ['Jinx', 'Ahri', 'Yasuo', 'Lux', 'Thresh', 'Vayne', 'Zed', 'Leona'];

// The page's controls, found the way a user finds them: by what they say.
const button = (label) => ['xpath', `//button[normalize-space()='${label}']`];
const enableSwitch = ['xpath', "//label[.//*[normalize-space()='Enable']]//button[@role='switch']"];
const slider = (label) => ['css selector', `input[type='range'][aria-label='${label}']`];
const advanced = ['xpath', "//button[starts-with(normalize-space(), 'Advanced')]"];
const minimiseButton = ['css selector', "button[aria-label='Minimize']"];
const closeButton = ['css selector', "button[aria-label='Close']"];
const ARROW_LEFT = '\uE012';

// The driver starts the program through a wrapper that keeps its exit status, which the driver
// itself does not report.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pulsaran-e2e-'));
const launcher = path.join(scratch, 'program.sh');
const exitStatusFile = path.join(scratch, 'exit-status');

let toys;
let game;
let page;

before(async () => {
  assert.ok(program, 'PULSARAN_WEBDRIVER_PROGRAM names the program built for WebDriver');
  fs.mkdirSync(artifacts, { recursive: true });
  for (const old of fs.readdirSync(artifacts)) if (old.endsWith('.png')) fs.rmSync(path.join(artifacts, old));
  fs.writeFileSync(launcher, [
    '#!/bin/sh',
    '"$PULSARAN_E2E_PROGRAM" "$@"',
    'status=$?',
    'echo $status > "$PULSARAN_E2E_EXIT_STATUS.new" && mv "$PULSARAN_E2E_EXIT_STATUS.new" "$PULSARAN_E2E_EXIT_STATUS"',
    'exit $status',
  ].join('\n'), { mode: 0o755 });
  // The toy service pairs one virtual toy some seconds after the page asks for the QR code: time
  // enough for the driver to attach and see the code.
  toys = await startPeer(path.join(peers, 'toy_service.mjs'), ['--pair-after', '8000']);
  page = await WebDriverSession.start(launcher, ['--dev'], {
    PULSARAN_API_URL: `http://127.0.0.1:${toys.port}`,
    PULSARAN_E2E_PROGRAM: path.resolve(program),
    PULSARAN_E2E_EXIT_STATUS: exitStatusFile,
  });
});

after(async () => {
  await page?.stop();
  await game?.stop();
  await toys?.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// The page draws what it shows on its next frames; the picture is taken after them.
async function keepScreenshot(name) {
  await page.command('POST', `/session/${page.id}/execute/async`, {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
    args: [],
  });
  fs.writeFileSync(path.join(artifacts, `${name}.png`), await page.screenshot());
}

// The toy command that a line of the toy service's output records, if it records one.
function toyCommand(line) {
  if (!line.startsWith('{')) return null;
  const record = JSON.parse(line);
  return record.kind === 'command' ? record.data : null;
}

const toyCommands = () => toys.lines.map(toyCommand).filter(Boolean);
// The toy commands after the first `count`, or null while there are none.
const toyCommandsAfter = (count) => {
  const commands = toyCommands().slice(count);
  return commands.length > 0 ? commands : null;
};
const vibrationLevel = (command) => Number(/^Vibrate:(\d+)$/.exec(command.action)?.[1]);

// Records of one kind that the toy service has kept ("close": a WebSocket closed).
async function toyRecords(kind) {
  const response = await fetch(`http://127.0.0.1:${toys.port}/control/log`);
  return (await response.json()).filter((record) => record.kind === kind);
}

// Process ids of the running program (not ended, not a zombie) that the driver started.
function programProcesses() {
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
      return fs.readlinkSync(`/proc/${pid}/exe`) === path.resolve(program) && state !== 'Z';
    } catch {
      return false;
    }
  });
}

const pageShows = (pattern) => async () => pattern.exec(await page.text());

// A hit taken by the champion of the running match: its health drops by `damage`.
let health = currentHealth;
function hit(damage) {
  health -= damage;
  game.send({ push: 'allgamedata', steps: [{ health }] });
}

let failedStage = null;

// One stage of the run. What the page showed when something did not come goes to the failure
// report, with a last screenshot.
function stage(name, body) {
  test(name, async (t) => {
    if (failedStage) {
      t.skip(`"${failedStage}" failed`);
      return;
    }
    try {
      await body(t);
    } catch (error) {
      failedStage = name;
      try {
        await keepScreenshot('last');
        t.diagnostic(`page text at the end:\n${await page.text()}`);
      } catch {}
      throw error;
    }
  });
}

stage('the page shows the QR code, then the paired toy', async () => {
  await waitFor('the QR code', () => page.run(
    "const qr = document.querySelector('img[src^=\"data:image/jpeg;base64,\"]');" +
    'return qr !== null && qr.complete && qr.naturalWidth > 0 && qr.getClientRects().length > 0;'));
  await keepScreenshot('1-qr-code');

  await waitFor('TOY ONLINE', pageShows(/TOY ONLINE/));
  await keepScreenshot('2-toy-online');
});

stage('TEST PULSE vibrates the toy at the configured maximum', async () => {
  // The floor that the "Intensity" slider writes along with the maximum shows once the slider's
  // value has reached the settings, so the pulse cannot read the old maximum.
  await page.sendKeys(slider('Intensity'), ARROW_LEFT.repeat(INTENSITY_STEPS_DOWN));
  await page.click(advanced);
  await waitFor('the new floor', async () => (await page.property(slider('Min intensity'), 'value')) === MIN_INTENSITY_SHOWN);

  const before = toyCommands().length;
  await page.click(button('TEST PULSE'));
  await waitFor('the pulse in the activity log', pageShows(new RegExp(`Test pulse: ${MAX_LEVEL} intensity`)));
  const sent = await waitFor('the pulse at the toy service', () => toyCommandsAfter(before));
  assert.deepEqual(sent, [{ command: 'Function', action: `Vibrate:${MAX_LEVEL}`, timeSec: 1, apiVer: 1 }]);
  await keepScreenshot('3-test-pulse');
});

stage('SIMULATE GAME plays a match that drives the toy', async () => {
  const before = toyCommands().length;
  await page.click(button('SIMULATE GAME'));
  await waitFor('the simulation to start', pageShows(/Starting game simulation\.\.\./));
  const entered = await waitFor('the simulated match', pageShows(/Entered game as (\w+)/), 20_000);
  assert.ok(SIMULATED_CHAMPIONS.includes(entered[1]), `simulated champion ${entered[1]}`);
  await waitFor('IN GAME', pageShows(/(?<!NOT )IN GAME/));
  await keepScreenshot('4-simulated-match');

  // Thirty one-second ticks, then the match is over.
  await waitFor('the end of the simulated match', pageShows(/Left game/), 60_000);
  await waitFor('NOT IN GAME', pageShows(/NOT IN GAME/));
  await waitFor('SIMULATE GAME again', pageShows(/SIMULATE GAME/));
  await keepScreenshot('5-simulation-over');

  // Twelve hits on average, each above the bridge's threshold: not one in 4 million matches has none.
  const levels = toyCommands().slice(before).map(vibrationLevel);
  assert.ok(levels.length > 0, 'the simulated match sent vibrations');
  assert.ok(levels.every((level) => level >= 1 && level <= MAX_LEVEL), `vibration levels ${levels}`);
});

stage('a match drives the toy while Enable is on, and only then', async () => {
  await page.click(enableSwitch);
  assert.equal(await page.attribute(enableSwitch, 'aria-checked'), 'false');

  game = await startPeer(path.join(peers, 'game_client.mjs'), ['--port', GAME_CLIENT_PORT], {}, 60_000);
  await waitFor('IN GAME', pageShows(/(?<!NOT )IN GAME/), 20_000);
  await waitFor('the champion', pageShows(new RegExp(champion)));
  // The bridge stays stopped: the status box says READY, not ACTIVE.
  await waitFor('the stopped bridge', pageShows(/STATUS\s*READY/));
  await keepScreenshot('6-in-game');

  const before = toyCommands().length;
  hit(HIT_WHILE_DISABLED);
  await waitFor('the first hit in the activity log', pageShows(new RegExp(`Damage: ${HIT_WHILE_DISABLED} HP`)));
  // The hit has gone by while no bridge ran: a bridge started from now on never sees it.
  assert.equal(await page.run("return window.__PULSARAN__.invoke('bridge_is_running')"), false);

  await page.click(enableSwitch);
  assert.equal(await page.attribute(enableSwitch, 'aria-checked'), 'true');
  await waitFor('the running bridge', pageShows(/STATUS\s*ACTIVE/));
  hit(HIT_WHILE_ENABLED);
  await waitFor('the second hit in the activity log', pageShows(new RegExp(`Damage: ${HIT_WHILE_ENABLED} HP`)));

  // Vibrations logged since the first hit (the log shows the newest line first).
  const shown = await waitFor('a vibration in the activity log', async () => {
    const text = await page.text();
    const newer = text.slice(0, text.indexOf(`Damage: ${HIT_WHILE_DISABLED} HP`));
    const levels = [...newer.matchAll(/Vibration: (\d+) intensity/g)].map((m) => Number(m[1]));
    return levels.length > 0 && levels;
  });
  const sent = await waitFor('a vibration at the toy service', () => toyCommandsAfter(before));
  await keepScreenshot('7-vibration');

  // One vibration since the first hit: the second hit's.
  assert.equal(sent.length, 1, `toy commands since the hit while disabled: ${JSON.stringify(sent)}`);
  const level = vibrationLevel(sent[0]);
  assert.ok(level >= 1 && level <= MAX_LEVEL, `vibration level ${level}`);
  assert.deepEqual(shown, [level], 'the activity log shows the vibration that was sent');
});

stage('DISCONNECT closes the connection to the toy service', async () => {
  const closed = (await toyRecords('close')).length;
  await page.click(button('DISCONNECT'));
  await waitFor('the socket to close at the toy service', async () => (await toyRecords('close')).length > closed);
  await waitFor('TOY OFFLINE', pageShows(/TOY OFFLINE/));
  await waitFor('the disconnect in the activity log', pageShows(/Disconnected from Lovense/));
  await waitFor('RECONNECT', pageShows(/RECONNECT/));
  // The user's disconnect also stops the bridge.
  await waitFor('the stopped bridge', pageShows(/STATUS\s*READY/));
  await keepScreenshot('8-disconnected');
});

stage('minimise iconifies the window until the desktop restores it', async () => {
  const [pid] = programProcesses();
  const window = await waitFor('the program window', () => windowOf(pid));
  assert.equal(windowState(window), 'Normal');

  // What shows that the window is minimised: the window manager's record of it turns to Iconic
  // (openbox keeps it in WM_STATE), and the page learns that it is hidden, which is what pauses
  // its animations. A minimised page draws nothing, so the click is only complete once the
  // window is back: it is awaited after the restore.
  const clicked = page.click(minimiseButton);
  await waitFor('the window to be iconified', () => windowState(window) === 'Iconic', 10_000, 50);
  await waitFor('the page to be hidden', async () => (await page.run('return document.visibilityState')) === 'hidden');

  // Restored as a taskbar does.
  await mapWindow(window);
  await waitFor('the window to be restored', () => windowState(window) === 'Normal', 10_000, 50);
  await waitFor('the page to be visible', async () => (await page.run('return document.visibilityState')) === 'visible');
  await clicked;
  assert.deepEqual(programProcesses(), [pid], 'the program runs on');
  await keepScreenshot('9-restored');
});

stage("the header's close button ends the program with status 0", async () => {
  const [pid] = programProcesses();
  assert.ok(pid, 'the program runs');
  // The window goes away with the click: its answer may never come, or come as an error.
  page.click(closeButton).catch(() => {});
  // Gone, or a zombie until the driver that started it collects it.
  await waitFor('the program to end', () => !programProcesses().includes(pid), 20_000);
  const status = await waitFor('the exit status', () => fs.existsSync(exitStatusFile) && fs.readFileSync(exitStatusFile, 'utf8').trim());
  assert.equal(status, '0');
});
