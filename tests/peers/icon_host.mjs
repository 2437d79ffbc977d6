#!/usr/bin/env node
// A stand-in for Data Dragon, the game publisher's static data host: the version list and the
// champion icons, on 127.0.0.1. Node built-ins only.
//
//   node tests/peers/icon_host.mjs [--port N] [--plain] [--cert F --key F] [--config JSON]
//
//   --port N           port to bind (default 0: any free port)
//   --plain            plain HTTP instead of HTTPS
//   --cert F --key F   PEM certificate and key (default: a self-signed one made with openssl)
//   --config JSON      how to answer, all keys optional:
//     "versions": {"status": n, "body": "text", "delayMs": n}
//                    GET /api/versions.json (default 200 and ["15.2.1","15.1.1","14.24.1"])
//     "icons": {"<champion>": {"status": n, "body": "text", "bodyBase64": "...", "delayMs": n}}
//                    GET /cdn/<version>/img/champion/<champion>.png for one champion; any other
//                    champion gets a small generated PNG (a square of a colour of its own)
//     "iconDelayMs": n   wait this long before answering every icon
//
// Stdout: "listening <port>" once bound ("port taken <port>" and exit status 3 when in use), then
// "request <METHOD> <path>" for every request, the path as received.
// Commands on stdin, one JSON object a line: {"config": {...}} replaces the configuration,
// acknowledged with "ok config"; {"sync": true} does nothing but answer "ok sync", which tells
// that every line before it has been written.

import zlib from 'node:zlib';

import { Peer, endOnSignals, endWithParent, parseArgs, readCommands, say, sleep } from './loopback_https.mjs';

const options = parseArgs(process.argv.slice(2), ['plain']);
let config = JSON.parse(options.config ?? '{}');

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A 48x48 RGB square whose colour comes from the name, so each champion looks different.
function squareIcon(name) {
  let hash = 2166136261;
  for (const ch of Buffer.from(name)) hash = Math.imul(hash ^ ch, 16777619) >>> 0;
  const rgb = [hash & 0xff, (hash >>> 8) & 0xff, (hash >>> 16) & 0xff];
  const size = 48;
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x += 1) row.set(rgb, 1 + x * 3);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(Array(size).fill(row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function reply(res, { status = 200, body, bodyBase64, delayMs }, fallback, type) {
  if (delayMs) await sleep(delayMs);
  const bytes = bodyBase64 !== undefined ? Buffer.from(bodyBase64, 'base64')
    : body !== undefined ? Buffer.from(body) : fallback();
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': bytes.length });
  res.end(bytes);
}

const peer = new Peer(options, async (req, res) => {
  say(`request ${req.method} ${req.url}`);
  if (req.method !== 'GET') {
    res.writeHead(405).end();
    return;
  }
  if (req.url === '/api/versions.json') {
    await reply(res, config.versions ?? {}, () => Buffer.from('["15.2.1","15.1.1","14.24.1"]'), 'application/json');
    return;
  }
  const icon = /^\/cdn\/[^/]+\/img\/champion\/(.+)\.png$/.exec(req.url);
  if (!icon) {
    res.writeHead(404).end();
    return;
  }
  let name;
  try {
    name = decodeURIComponent(icon[1]);
  } catch {
    name = icon[1];
  }
  if (config.iconDelayMs) await sleep(config.iconDelayMs);
  await reply(res, config.icons?.[name] ?? {}, () => squareIcon(name), 'image/png');
});

endOnSignals();
await peer.start();
readCommands((command) => {
  if (command.config) {
    config = command.config;
    say('ok config');
  } else if (command.sync) say('ok sync');
  else throw new Error('unknown command');
});
endWithParent();
