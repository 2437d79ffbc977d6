// The whole chain, end to end: the program (its WebDriver build) in a real window, the toy
// service with its backend, and a game client playing a match, all on the loopback address.
// WebKitWebDriver reads the page the way a user sees it; a screenshot of each stage is kept.
//
//   PULSARAN_WEBDRIVER_PROGRAM=build/src/pulsaran_webdriver PULSARAN_E2E_ARTIFACTS=build/e2e \
//     tests/shell/with_display.sh node --test tests/e2e/program.test.mjs

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { WebDriverSession, startPeer, waitFor } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, '..', 'peers');
const program = process.env.PULSARAN_WEBDRIVER_PROGRAM;
const artifacts = process.env.PULSARAN_E2E_ARTIFACTS ?? fs.mkdtempSync('/tmp/pulsaran-e2e-');
// The game client's API lives at a fixed address; the program knows no other.
const GAME_CLIENT_PORT = '2999';

let toys;
let game;
let page;

before(async () => {
  assert.ok(program, 'PULSARAN_WEBDRIVER_PROGRAM names the program built for WebDriver');
  fs.mkdirSync(artifacts, { recursive: true });
  // The toy service pairs one virtual toy some seconds after the page asks for the QR code: time
  // enough for the driver to attach and see the code.
  toys = await startPeer(path.join(peers, 'toy_service.mjs'), ['--pair-after', '8000']);
  // A match starts once the page has had time to connect and pair.
  game = await startPeer(path.join(peers, 'game_client.mjs'), [
    '--port', GAME_CLIENT_PORT, '--match', '--idle-seconds', '14', '--match-seconds', '600',
  ], {}, 60_000);
  page = await WebDriverSession.start(program, ['--dev'], { PULSARAN_API_URL: `http://127.0.0.1:${toys.port}` });
});

after(async () => {
  await page?.stop();
  await game?.stop();
  await toys?.stop();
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

test('a match drives the toy, from the game client to the toy service', async (t) => {
  // What the page showed when something did not come, for the failure report.
  t.after(async () => {
    try {
      await keepScreenshot('last');
      t.diagnostic(`page text at the end:\n${await page.text()}`);
    } catch {}
  });

  await waitFor('the QR code', () => page.run(
    "const qr = document.querySelector('img[src^=\"data:image/jpeg;base64,\"]');" +
    'return qr !== null && qr.complete && qr.naturalWidth > 0 && qr.getClientRects().length > 0;'));
  await keepScreenshot('1-qr-code');

  await waitFor('TOY ONLINE', pageShows(/TOY ONLINE/));
  await keepScreenshot('2-toy-online');

  await waitFor('IN GAME', pageShows(/(?<!NOT )IN GAME/), 40_000);
  await waitFor('the champion', pageShows(/Annie/));
  await keepScreenshot('3-in-game');

  // Damage reaches the page, becomes vibrations at the toy service, and each one a line in the
  // activity log.
  await waitFor('damage in the activity log', pageShows(/Damage: \d+ HP/), 60_000);
  const sent = await toys.line('a vibration at the toy service',
    (line) => /^Vibrate:(\d+)$/.exec(toyCommand(line)?.action ?? '')?.[1], 60_000);
  const shown = await waitFor('a vibration in the activity log', pageShows(/Vibration: (\d+) intensity/), 30_000);
  await keepScreenshot('4-vibration');

  const vibrations = toys.lines
    .map(toyCommand)
    .filter((command) => command?.command === 'Function')
    .map((command) => Number(/^Vibrate:(\d+)$/.exec(command.action)?.[1]));
  assert.ok(Number(sent) >= 1 && Number(sent) <= 20, `vibration level ${sent}`);
  assert.ok(vibrations.includes(Number(shown[1])), `the logged intensity ${shown[1]} was sent: ${vibrations}`);
});

test('closing the window from the page ends the program', async () => {
  const [pid] = programProcesses();
  assert.ok(pid, 'the program runs');
  // After the script has answered: the page goes away with the window.
  await page.run("setTimeout(() => window.__PULSARAN__.invoke('plugin:window|close'), 100); return null;");
  // Gone, or a zombie until the driver that started it collects it.
  await waitFor('the program to end', () => !programProcesses().includes(pid), 20_000);
});
