// What the program costs on the machine it shares with the game: time from exec to the page's
// first paint, memory of its own process and of the web view's processes after start, and CPU
// while it follows a match polled ten times a second for 60 s.
//
//   tests/shell/with_display.sh node bench/shell/measure.mjs \
//     --program build/src/pulsaran --webdriver-program build/src/pulsaran_webdriver [--runs 5]
//     [--match-seconds 60] [--out results.json]
//
// Start-up is read from the WebDriver build (the page's own Paint Timing entry); memory and CPU
// from the program as shipped. The toy service (with its backend) and the game client are the
// tests' loopback peers; the game client needs port 2999 free.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Child, WebDriverSession, sleep, startPeer, waitFor } from '../../tests/e2e/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, '..', '..', 'tests', 'peers');

function options() {
  const args = process.argv.slice(2);
  const value = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? args[at + 1] : fallback;
  };
  const program = value('program');
  const webdriverProgram = value('webdriver-program');
  if (!program || !webdriverProgram) {
    console.error('usage: measure.mjs --program P --webdriver-program P [--runs N] [--match-seconds S] [--out F]');
    process.exit(2);
  }
  return {
    program: path.resolve(program),
    webdriverProgram: path.resolve(webdriverProgram),
    runs: Number(value('runs', 5)),
    matchSeconds: Number(value('match-seconds', 60)),
    out: value('out'),
  };
}

// ---- /proc ----

const CLOCK_TICKS = 100; // USER_HZ on Linux
const PAGE_KIB = 4;

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  // Fields from the third on: state is [0], ppid [1], utime [11], stime [12], starttime [19].
  return { ppid: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]), startTicks: Number(fields[19]) };
}

function name(pid) {
  return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

// Resident and proportional memory (shared pages split among their users), in KiB.
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  let pss = 0;
  try {
    pss = Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {}
  return { rss, pss };
}

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { ppid } = stat(entry);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

// The wall-clock time (ms since the epoch) at which process `pid` was started.
function startedAt(pid) {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const boot = Date.now() - uptime * 1000;
  return boot + (stat(pid).startTicks * 1000) / CLOCK_TICKS;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ---- measurements ----

async function startUp(opts) {
  const runs = [];
  for (let i = 0; i < opts.runs; i += 1) {
    const page = await WebDriverSession.start(opts.webdriverProgram, [], {});
    try {
      const pid = descendants(page.driver.process.pid).find((p) => name(p).startsWith('pulsaran'));
      const exec = startedAt(pid);
      const paint = await waitFor('the first paint', () => page.run(
        "const p = performance.getEntriesByName('first-contentful-paint')[0];" +
        'return p ? {origin: performance.timeOrigin, paint: p.startTime} : null;'), 20_000, 50);
      runs.push({
        execToNavigationMs: paint.origin - exec,
        execToFirstPaintMs: paint.origin + paint.paint - exec,
      });
    } finally {
      await page.stop();
    }
  }
  return {
    runs,
    medianExecToFirstPaintMs: median(runs.map((r) => r.execToFirstPaintMs)),
    medianExecToNavigationMs: median(runs.map((r) => r.execToNavigationMs)),
    resolutionMs: 1000 / CLOCK_TICKS,
  };
}

function processMemory(pid) {
  const table = [{ pid, name: name(pid), ...memory(pid) }];
  for (const child of descendants(pid)) {
    try {
      table.push({ pid: child, name: name(child), ...memory(child) });
    } catch {}
  }
  return table;
}

function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += stat(pid).cpuTicks;
    } catch {}
  }
  return total;
}

async function runningCosts(opts) {
  const toys = await startPeer(path.join(peers, 'toy_service.mjs'), ['--pair-after', '1000']);
  const idleSeconds = 15;
  const game = await startPeer(path.join(peers, 'game_client.mjs'), [
    '--port', '2999', '--match', '--idle-seconds', String(idleSeconds), '--match-seconds', String(opts.matchSeconds + 30),
  ], {}, 60_000);
  const program = new Child(opts.program, [], {
    env: { ...process.env, PULSARAN_API_URL: `http://127.0.0.1:${toys.port}` },
  });
  try {
    // After start: the page shown, the toy paired, no match yet.
    await sleep(10_000);
    const afterStart = processMemory(program.process.pid);

    await game.line('the match to start', (l) => l.startsWith('match started'), 30_000);
    await sleep(2000);
    const own = [program.process.pid];
    const web = descendants(program.process.pid);
    const requestsBefore = game.lines.filter((l) => l.startsWith('request ')).length;
    const ownBefore = cpuTicks(own);
    const webBefore = cpuTicks(web);
    const began = Date.now();
    await sleep(opts.matchSeconds * 1000);
    const seconds = (Date.now() - began) / 1000;
    const ownTicks = cpuTicks(own) - ownBefore;
    const webTicks = cpuTicks(web) - webBefore;
    const polls = game.lines.filter((l) => l.startsWith('request ')).length - requestsBefore;
    const vibrations = toys.lines.filter((l) => l.includes('"kind":"command"')).length;
    return {
      memoryAfterStartKiB: afterStart,
      match: {
        seconds,
        pollsPerSecond: polls / seconds,
        vibrationsSent: vibrations,
        ownCpuPercentOfOneCore: (ownTicks / CLOCK_TICKS / seconds) * 100,
        webViewCpuPercentOfOneCore: (webTicks / CLOCK_TICKS / seconds) * 100,
        memoryAtEndKiB: processMemory(program.process.pid),
      },
    };
  } finally {
    await program.stop();
    await game.stop();
    await toys.stop();
  }
}

const opts = options();
const results = { startUp: await startUp(opts), ...(await runningCosts(opts)) };
const text = JSON.stringify(results, null, 2);
if (opts.out) fs.writeFileSync(opts.out, text);
console.log(text);
