// The program's window as the desktop sees it: the X server of the test's display (Xvfb) and its
// window manager (openbox). Reads go through xprop; the one request that changes something, the
// restore of an iconified window, is spoken to the X server directly (x11-utils has no tool for
// it, and the test needs nothing beyond what the display already brings).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const xprop = (args) => execFileSync('xprop', args, { encoding: 'utf8' });

// The top-level window that the process `pid` put on the display, or null.
export function windowOf(pid) {
  const clients = xprop(['-root', '_NET_CLIENT_LIST']).match(/0x[0-9a-f]+/g) ?? [];
  return clients.find((id) => new RegExp(`= ${pid}$`, 'm').test(xprop(['-id', id, '_NET_WM_PID']))) ?? null;
}

// The window manager's record of a window (ICCCM WM_STATE): "Normal", "Iconic" or "Withdrawn".
export function windowState(id) {
  return /window state: (\w+)/.exec(xprop(['-id', id, 'WM_STATE']))?.[1] ?? null;
}

// The MIT-MAGIC-COOKIE-1 entry of the display in the Xauthority file, if there is one.
function displayCookie(display) {
  let file;
  try {
    file = fs.readFileSync(process.env.XAUTHORITY ?? path.join(os.homedir(), '.Xauthority'));
  } catch {
    return null;
  }
  let at = 0;
  const field = () => {
    const length = file.readUInt16BE(at);
    const value = file.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at < file.length) {
    at += 2;  // address family
    field();  // address
    const number = field().toString();
    const name = field();
    const data = field();
    if ((number === display || number === '') && name.toString() === 'MIT-MAGIC-COOKIE-1') return { name, data };
  }
  return null;
}

const padded = (buffer) => Buffer.concat([buffer, Buffer.alloc((4 - (buffer.length % 4)) % 4)]);

// Maps a window, as a taskbar does to restore an iconified one: the window manager takes a map
// request for an iconic window as the request to show it again (ICCCM 4.1.4). Resolves once the X
// server has handled the request (a GetInputFocus round trip behind it).
export function mapWindow(id, ms = 5000) {
  const display = /^:(\d+)(?:\.\d+)?$/.exec(process.env.DISPLAY ?? '')?.[1];
  if (display === undefined) return Promise.reject(new Error(`DISPLAY "${process.env.DISPLAY}" is not a local display`));
  const cookie = displayCookie(display);
  const setup = Buffer.alloc(12);
  setup.write('l', 0);  // little-endian requests and replies
  setup.writeUInt16LE(11, 2);  // protocol 11.0
  setup.writeUInt16LE(cookie?.name.length ?? 0, 6);
  setup.writeUInt16LE(cookie?.data.length ?? 0, 8);
  const mapRequest = Buffer.alloc(8);
  mapRequest.writeUInt8(8, 0);  // MapWindow
  mapRequest.writeUInt16LE(2, 2);
  mapRequest.writeUInt32LE(Number(id), 4);
  const getInputFocus = Buffer.from([43, 0, 1, 0]);

  return new Promise((resolve, reject) => {
    const socket = net.connect(`/tmp/.X11-unix/X${display}`);
    const timer = setTimeout(() => finish(new Error(`the X server did not answer within ${ms} ms`)), ms);
    function finish(error) {
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve();
    }
    let received = Buffer.alloc(0);
    let connected = false;
    socket.on('error', finish);
    socket.on('connect', () => {
      socket.write(Buffer.concat([setup, ...(cookie ? [padded(cookie.name), padded(cookie.data)] : [])]));
    });
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (!connected) {
        if (received.length < 8) return;
        const length = 8 + 4 * received.readUInt16LE(6);
        if (received.length < length) return;
        if (received[0] !== 1) {
          finish(new Error(`the X server refused the connection: ${received.subarray(8, 8 + received[1]).toString()}`));
          return;
        }
        connected = true;
        received = received.subarray(length);
        socket.write(Buffer.concat([mapRequest, getInputFocus]));
      }
      // Replies, errors and events are 32 bytes each here; the only reply is GetInputFocus's.
      for (; received.length >= 32; received = received.subarray(32)) {
        if (received[0] === 0) {
          finish(new Error(`the X server answered MapWindow with error ${received[1]}`));
          return;
        }
        if (received[0] === 1) {
          finish();
          return;
        }
      }
    });
  });
}
