#!/usr/bin/env node
// A server that breaks its answers on purpose, for the tests that show no answer can make the
// program hold unbounded memory or stop: whatever the request, the first segment of its path
// chooses how the answer misbehaves. Node built-ins only.
//
//   node tests/peers/hostile_peer.mjs [--cert F --key F]
//
//   /endless/...          200 without a length: body bytes until the client hangs up
//   /oversized/...        200 announcing a body of 10 GiB, then body bytes until the client hangs up
//   /endless-chunked/...  200, chunked: chunks until the client hangs up
//   /truncated/...        200 announcing 1 MiB; half of it, then the connection drops
//   anything else         404
//
// It listens twice on 127.0.0.1: HTTPS (with the given certificate, else a self-signed one) and
// plain HTTP, for clients that trust only the system's certificates.
// Stdout: "listening <https port>", then "plain <http port>"; per request "request <METHOD>
// <path>", and "sent <path> <bytes>" once its answer has ended, with the number of body bytes
// that went out (for an endless body: what the client took before it hung up).

import { Peer, endOnSignals, endWithParent, parseArgs, say } from './loopback_https.mjs';

const options = parseArgs(process.argv.slice(2));
const piece = Buffer.alloc(64 * 1024, 'x');
const TRUNCATED_LENGTH = 1024 * 1024;

// How each mode answers: the head's extra lines, and how much body follows (Infinity: until the
// client hangs up).
const modes = {
  endless: { head: ['Connection: close'], body: Infinity },
  oversized: { head: [`Content-Length: ${10 * 1024 ** 3}`], body: Infinity },
  'endless-chunked': { head: ['Transfer-Encoding: chunked'], body: Infinity, chunked: true },
  truncated: { head: [`Content-Length: ${TRUNCATED_LENGTH}`], body: TRUNCATED_LENGTH / 2 },
};

// Writes the answer straight onto the connection, under the HTTP server's framing, which would
// refuse most of these.
async function misbehave(socket, path, mode) {
  let sent = 0;
  let open = true;
  socket.on('close', () => {
    open = false;
  });
  socket.on('error', () => {});
  // Resolves once the bytes are handed over and the connection can take more (or is gone).
  const write = (bytes) => new Promise((resolve) => {
    if (!open || socket.write(bytes)) {
      resolve();
      return;
    }
    const done = () => {
      socket.off('drain', done);
      socket.off('close', done);
      resolve();
    };
    socket.on('drain', done);
    socket.on('close', done);
  });
  await write(['HTTP/1.1 200 OK', 'Content-Type: application/octet-stream', ...mode.head, '', ''].join('\r\n'));
  while (open && sent < mode.body) {
    const bytes = piece.subarray(0, Math.min(piece.length, mode.body - sent));
    await write(mode.chunked ? Buffer.concat([Buffer.from(`${bytes.length.toString(16)}\r\n`), bytes, Buffer.from('\r\n')]) : bytes);
    if (open) sent += bytes.length;
  }
  say(`sent ${path} ${sent}`);
  socket.destroy();
}

function handler(request, response) {
  say(`request ${request.method} ${request.url}`);
  const name = request.url.split('/')[1];
  const mode = Object.hasOwn(modes, name) ? modes[name] : null;
  if (!mode) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('no such mode');
    return;
  }
  // The request body, if any, is read first: the client sends it whole before it reads.
  request.resume();
  request.on('end', () => misbehave(request.socket, request.url, mode));
}

endOnSignals();
endWithParent();
const secure = new Peer(options, handler);
const plain = new Peer({ plain: true }, handler);
await secure.start();
await plain.start({ announce: false });
say(`plain ${plain.port}`);
