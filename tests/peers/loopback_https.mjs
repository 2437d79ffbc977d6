// Shared plumbing of the loopback HTTPS peers (game_client.mjs, icon_host.mjs): a throw-away
// certificate, a server that can stop and resume accepting connections on its port, the
// "listening <port>" announcement that tests wait for, and JSON commands read from stdin.
// Node built-ins only: the peers must run without `npm install`.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// Parses "--name value" and "--flag" arguments into an object; a flag without value is true.
export function parseArgs(argv, flags = []) {
  const options = {};
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (!arg.startsWith('--')) throw new Error(`unexpected argument ${arg}`);
    const name = arg.slice(2);
    if (flags.includes(name)) options[name] = true;
    else {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      options[name] = argv[++i];
    }
  }
  return options;
}

// A self-signed certificate for 127.0.0.1 made now with the openssl tool, removed at exit.
function makeCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pulsaran-peer-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

export function say(line) {
  process.stdout.write(`${line}\n`);
}

// An HTTP(S) server on one fixed port that can refuse connections for a while: `refuse()` stops
// listening and drops every open connection (what a client sees when the game closes), `accept()`
// listens again on the same port.
export class Peer {
  constructor(options, handler) {
    this.host = options.host ?? '127.0.0.1';
    this.port = Number(options.port ?? 0);
    this.handler = handler;
    if (options.plain) {
      this.server = http.createServer(handler);
    } else {
      const tls = options.cert && options.key
        ? { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) }
        : makeCertificate();
      this.server = https.createServer(tls, handler);
    }
    this.listening = false;
  }

  // Binds, announces the port (unless told not to) and resolves; exits with status 3 when the
  // port is taken, so a test asking for a fixed port can tell "taken" from other failures.
  async start({ announce = true } = {}) {
    await new Promise((resolve) => {
      this.server.once('error', (error) => {
        if (error.code === 'EADDRINUSE') {
          say(`port taken ${this.port}`);
          process.exit(3);
        }
        throw error;
      });
      this.server.listen(this.port, this.host, resolve);
    });
    this.port = this.server.address().port;
    this.listening = true;
    if (announce) say(`listening ${this.port}`);
  }

  async refuse() {
    if (!this.listening) return;
    this.listening = false;
    const closed = new Promise((resolve) => this.server.close(resolve));
    this.server.closeAllConnections();
    await closed;
  }

  async accept() {
    if (this.listening) return;
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, this.host, () => {
        this.server.off('error', reject);
        resolve();
      });
    });
    this.listening = true;
  }
}

// Calls `onCommand` with each JSON line written to stdin; a line that is not JSON is reported.
export function readCommands(onCommand) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    if (!line.trim()) return;
    let command;
    try {
      command = JSON.parse(line);
    } catch (error) {
      say(`bad command ${error.message}`);
      return;
    }
    try {
      await onCommand(command);
    } catch (error) {
      say(`bad command ${error.message}`);
    }
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A test talks to its peer through a pipe on stdin; when that pipe closes, the test is gone, and
// so should the peer be. Started from a shell or with stdin closed, the peer runs until stopped.
export function endWithParent() {
  let stdin;
  try {
    stdin = fs.fstatSync(0);
  } catch {
    return;
  }
  if (stdin.isFIFO() || stdin.isSocket()) process.stdin.on('end', () => process.exit(0));
}

// Keeps the peer alive for its parent and ends it quietly on the usual signals.
export function endOnSignals() {
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
}
