#!/usr/bin/env node
// A stand-in for the League of Legends game client's Live Client Data API: HTTPS on 127.0.0.1,
// answering GET /liveclientdata/allgamedata and /liveclientdata/activeplayer. Node built-ins only.
//
//   node tests/peers/game_client.mjs [options]
//
//   --port N            port to bind (default 0: any free port; the real game client uses 2999)
//   --cert F --key F    PEM certificate and key (default: a self-signed one made with openssl)
//   --fixture F         the allgamedata document to start from (default fixtures/allgamedata.json)
//   --script JSON       scripted answers, for tests (see "Scripted answers")
//   --match             play matches on the wall clock instead, for demos (see "Match mode")
//   --idle-seconds S    match mode: seconds with no game running before each match (default 5)
//   --match-seconds S   match mode: length of one match (default 120)
//   --loop              match mode: play match after match (default: one match, then no game
//                       until the peer is stopped)
//   --champion NAME     match mode: champion of the first match (default the fixture's, Annie)
//   --seed N            match mode: seed of the hits taken (default 1)
//
// Stdout: "listening <port>" once bound ("port taken <port>" and exit status 3 when the port is in
// use); then "request <METHOD> <path>" for every request, "refusing" / "accepting" when the peer
// stops or resumes accepting connections, and in match mode "match started <champion>" and
// "match ended".
//
// Scripted answers: --script '{"allgamedata": [step, ...], "activeplayer": [step, ...]}'. Every
// request takes its endpoint's next step; once the steps run out, it gets the current document
// (allgamedata) or its activePlayer (activeplayer). A step is an object with any of:
//   "health": n, "maxHealth": n   set the active player's champion's health, then answer
//   "champion": "Name"            set the active player's champion in allPlayers
//   "gameTime": n                 set the match clock
//   "patch": {...}                merged into the document (objects key by key, null deletes)
//   "status": n                   answer with this status (default 200)
//   "body": "text"                answer this text instead of the document
//   "delayMs": n                  wait this long before answering anything
//   "stallMs": n                  send the head and half of the body, wait, then the rest
//   "hangup": true                close the connection without an answer
//   "refuse": n | null            not an answer but a pause: once the previous answer has gone out,
//                                 refuse connections for n ms (null: until the "accept" command)
// A state change ("health", "champion", ...) stays for the answers after it; "patch" comes first.
//
// Commands on stdin, one JSON object a line, each acknowledged with "ok <command>":
//   {"push": "allgamedata", "steps": [step, ...]}   append steps to an endpoint's script
//   {"refuse": true}   stop accepting connections      {"accept": true}   accept them again
//   {"sync": true}     nothing: its "ok sync" tells that every earlier line has been written
//
// Match mode: no game for --idle-seconds (connections refused), then a match in which the active
// player's champion takes bursts of hits, regenerates, dies and respawns, levels up, while the
// match clock runs; at its end the game closes again. With --loop the next match follows with the
// next champion of a short rotation.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Peer, endOnSignals, endWithParent, parseArgs, readCommands, say, sleep } from './loopback_https.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = parseArgs(process.argv.slice(2), ['match', 'loop']);
const fixture = JSON.parse(fs.readFileSync(options.fixture ?? path.join(here, 'fixtures', 'allgamedata.json'), 'utf8'));
const ENDPOINTS = ['allgamedata', 'activeplayer'];

function activeEntry(doc) {
  return doc.allPlayers.find((p) => p.summonerName === doc.activePlayer.summonerName);
}

function merge(target, patch) {
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete target[key];
    else if (typeof value === 'object' && !Array.isArray(value) && typeof target[key] === 'object' && target[key] !== null) {
      merge(target[key], value);
    } else target[key] = value;
  }
}

function applyState(doc, step) {
  if (step.patch) merge(doc, step.patch);
  const stats = doc.activePlayer.championStats;
  if (step.health !== undefined) stats.currentHealth = step.health;
  if (step.maxHealth !== undefined) stats.maxHealth = step.maxHealth;
  if (step.gameTime !== undefined) doc.gameData.gameTime = step.gameTime;
  if (step.champion !== undefined) {
    const entry = activeEntry(doc);
    if (entry) entry.championName = step.champion;
  }
}

// The game client writes its documents indented by four spaces; so do we, for realistic sizes.
function documentFor(doc, endpoint) {
  return JSON.stringify(endpoint === 'allgamedata' ? doc : doc.activePlayer, null, 4);
}

function endpointOf(url) {
  const match = /^\/liveclientdata\/([a-z]+)$/.exec(url.split('?')[0]);
  return match && ENDPOINTS.includes(match[1]) ? match[1] : null;
}

async function answer(res, step, text) {
  const status = step.status ?? 200;
  const body = Buffer.from(step.body ?? text);
  if (step.delayMs) await sleep(step.delayMs);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  if (step.stallMs) {
    const half = body.length >> 1;
    res.write(body.subarray(0, half));
    await sleep(step.stallMs);
    res.end(body.subarray(half));
  } else res.end(body);
}

// ---- scripted answers (tests) ----

async function runScripted() {
  const doc = structuredClone(fixture);
  const script = JSON.parse(options.script ?? '{}');
  const queues = Object.fromEntries(ENDPOINTS.map((e) => [e, [...(script[e] ?? [])]]));
  let peer;

  // Runs the refusals that stand next in a queue; the following steps wait for them.
  let pausing = Promise.resolve();
  function runRefusals(endpoint) {
    pausing = pausing.then(async () => {
      const queue = queues[endpoint];
      while (queue.length && 'refuse' in queue[0]) {
        const { refuse } = queue.shift();
        say('refusing');
        await peer.refuse();
        if (refuse === null) return;
        await sleep(refuse);
        await peer.accept();
        say('accepting');
      }
    });
    return pausing;
  }

  peer = new Peer(options, async (req, res) => {
    say(`request ${req.method} ${req.url}`);
    const endpoint = endpointOf(req.url);
    if (req.method !== 'GET' || !endpoint) {
      res.writeHead(404).end();
      return;
    }
    const step = queues[endpoint].shift() ?? {};
    applyState(doc, step);
    if (step.hangup) {
      req.socket.destroy();
      runRefusals(endpoint);
      return;
    }
    res.on('finish', () => runRefusals(endpoint));
    await answer(res, step, documentFor(doc, endpoint));
  });
  await peer.start();
  for (const endpoint of ENDPOINTS) await runRefusals(endpoint);

  readCommands(async (command) => {
    if (command.push) {
      if (!ENDPOINTS.includes(command.push)) throw new Error(`unknown endpoint ${command.push}`);
      queues[command.push].push(...(command.steps ?? []));
      say('ok push');
    } else if (command.refuse) {
      await peer.refuse();
      say('ok refuse');
    } else if (command.accept) {
      await peer.accept();
      say('ok accept');
    } else if (command.sync) {
      say('ok sync');
    } else throw new Error('unknown command');
  });
  endWithParent();
}

// ---- match mode (demos) ----

const ROTATION = ['Annie', 'Ahri', 'Garen', 'Jinx', 'Leona', "Kha'Zix", 'Lee Sin', 'Thresh'];

function random(seed) {  // mulberry32: small, seedable, good enough for a demo
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// One match, advanced in 50 ms ticks of the match clock: bursts of hits every few seconds, a rare
// big combo, regeneration while alive, death at 0 health and a respawn 8 s later.
class Match {
  constructor(champion, seed) {
    this.doc = structuredClone(fixture);
    this.rand = random(seed);
    this.entry = activeEntry(this.doc);
    if (this.entry) this.entry.championName = champion;
    this.t = 0;
    this.level = 1;
    this.health = this.maxHealth();
    this.deadUntil = null;
    this.nextBurst = 3;
    this.pendingHits = [];
    this.update();
  }

  maxHealth() { return 640 + 92 * (this.level - 1); }

  advanceTo(seconds) {
    const rand = this.rand;
    while (this.t + 0.05 <= seconds) {
      this.t += 0.05;
      const before = this.maxHealth();
      this.level = Math.min(18, 1 + Math.floor(this.t / 25));
      this.health += this.maxHealth() - before;
      if (this.deadUntil !== null) {
        if (this.t >= this.deadUntil) {
          this.deadUntil = null;
          this.health = this.maxHealth();
        }
        continue;
      }
      this.health = Math.min(this.maxHealth(), this.health + 0.008 * this.maxHealth() * 0.05);
      if (this.t >= this.nextBurst) {
        const combo = rand() < 0.15;
        const hits = combo ? 1 : 1 + Math.floor(rand() * 4);
        let at = this.t;
        for (let i = 0; i < hits; i += 1) {
          this.pendingHits.push({ at, pct: combo ? 0.25 + rand() * 0.15 : 0.02 + rand() * 0.12 });
          at += 0.15 + rand() * 0.35;
        }
        this.nextBurst = at + 2 + rand() * 4;
      }
      while (this.pendingHits.length && this.pendingHits[0].at <= this.t) {
        this.health -= this.pendingHits.shift().pct * this.maxHealth();
      }
      if (this.health <= 0) {
        this.health = 0;
        this.deadUntil = this.t + 8;
        this.pendingHits = [];
      }
    }
    this.update();
  }

  update() {
    const stats = this.doc.activePlayer.championStats;
    stats.maxHealth = this.maxHealth();
    stats.currentHealth = Math.round(this.health * 10) / 10;
    this.doc.activePlayer.level = this.level;
    this.doc.gameData.gameTime = this.t;
    if (this.entry) {
      this.entry.level = this.level;
      this.entry.isDead = this.deadUntil !== null;
    }
  }
}

async function runMatches() {
  const idle = Number(options['idle-seconds'] ?? 5) * 1000;
  const length = Number(options['match-seconds'] ?? 120);
  let seed = Number(options.seed ?? 1);
  let next = Math.max(0, ROTATION.indexOf(options.champion ?? activeEntry(fixture)?.championName ?? 'Annie'));
  const firstChampion = options.champion ?? ROTATION[next];
  let match = null;
  let startedAt = 0;

  const peer = new Peer(options, (req, res) => {
    say(`request ${req.method} ${req.url}`);
    const endpoint = endpointOf(req.url);
    if (req.method !== 'GET' || !endpoint || !match) {
      res.writeHead(404).end();
      return;
    }
    match.advanceTo((Date.now() - startedAt) / 1000);
    answer(res, {}, documentFor(match.doc, endpoint));
  });
  await peer.start();

  for (let first = true; first || options.loop; first = false) {
    await peer.refuse();
    await sleep(idle);
    const champion = first ? firstChampion : ROTATION[next % ROTATION.length];
    next += 1;
    match = new Match(champion, seed);
    seed += 1;
    startedAt = Date.now();
    await peer.accept();
    say(`match started ${champion}`);
    await sleep(length * 1000);
    await peer.refuse();
    match = null;
    say('match ended');
  }
  setInterval(() => {}, 1 << 30);  // no game any more, but stay until stopped
}

endOnSignals();
await (options.match ? runMatches() : runScripted());
