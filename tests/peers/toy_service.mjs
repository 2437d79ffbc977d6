// A scripted stand-in for the Lovense toy service and for the program's authentication backend,
// built on the reference Socket.IO v4 server. Tests and demos start it on the loopback address.
//
// Usage: node tests/peers/toy_service.mjs [options]
//   --port N            port to listen on (default 0: an ephemeral port)
//   --ping-interval MS  Engine.IO pingInterval announced in the open packet (default 25000)
//   --ping-timeout MS   Engine.IO pingTimeout (default 20000)
//   --path P            Socket.IO path (default /socket.io)
//   --query Q           query text the backend puts after "?" in socket_io_url (default none)
//   --qr KIND           answer to "basicapi_get_qrcode_ts":
//                         image  (default) QR text and qrcodeUrl (this peer's /qr.jpg)
//                         raw    QR text without qrcodeUrl
//                         none   no answer
//   --qr-url URL        image address used by --qr image (default http://127.0.0.1:<port>/qr.jpg)
//   --qr-text           send the QR reply's data as JSON text (a string) instead of an object
//   --pair-after MS     MS milliseconds after each QR request, push a device-info update with one
//                       connected virtual toy ("pair one virtual toy"); off by default
//   --ignore-repeated-connect
//                       drop a client's "40" for a namespace it already joined (the reference
//                       server closes the connection instead), so a client can be sent another
//                       open packet and stay connected
//   --verbose           print every record on stdout, not only toy commands
//
// On start it prints "listening <port>" on stdout. After that it prints one JSON line per toy
// command received ({"t":ms,"kind":"command","data":{...}}), and with --verbose one per record.
// "t" is milliseconds on a monotonic clock (only differences mean anything).
//
// HTTP on the same port:
//   POST /api/lovense/auth  the backend: answers {"auth_token","socket_io_url","socket_io_path"}
//                           pointing at this peer
//   GET  /qr.jpg            a small QR-like JPEG (toy_service_qr.jpg beside this file)
//   GET  /control/log       every record so far as a JSON array (?since=N skips the first N)
//   POST /control           one JSON command (below); answers {"ok":true,"clients":N}
// The same JSON commands are also accepted one per line on stdin.
//
// Commands (each applies to every open connection):
//   {"op":"qr","kind":"image"|"raw"|"none","text":bool,"url":U}  change the QR answer
//   {"op":"qr","reply":ANY,"text":bool}    answer QR requests with ANY as the event's data
//   {"op":"pair"}                          push the device-info update of one connected toy
//   {"op":"devices","data":ANY,"text":bool} emit "basicapi_update_device_info_tc" with ANY
//   {"op":"emit","event":NAME,"data":ANY,"text":bool}  emit any Socket.IO event
//   {"op":"raw","frames":[TEXT,...]}       write raw WebSocket text frames, bypassing Engine.IO
//   {"op":"ping"}                          send an Engine.IO ping ("2")
//   {"op":"ws-ping","payload":TEXT}        send a WebSocket Ping frame
//   {"op":"disconnect"}                    send the Socket.IO disconnect packet ("41")
//   {"op":"close"}                         send a WebSocket Close frame (no Socket.IO packet)
//   {"op":"terminate"}                     drop the TCP connection without a Close frame
//   {"op":"clear"}                         forget the records so far
//
// Record kinds: "auth" (body), "connection" (url), "frame" (text: every text frame received,
// byte for byte), "event" (name, data), "command" (data), "qr-request" (ackId), "pong" (an
// Engine.IO "3" received), "ws-pong" (payload), "close" (code, reason).

import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { Server } from "socket.io";

const QR_TEXT = "https://pair.example.invalid/c/virtual-toy-service";
const VIRTUAL_TOY = {
  id: "a1b2c3d4e5f6",
  name: "Lush 3",
  toyType: "lush",
  nickname: "Virtual toy",
  connected: true,
  battery: 87,
};

function parseArgs(argv) {
  const options = {
    port: 0,
    pingInterval: 25000,
    pingTimeout: 20000,
    path: "/socket.io",
    query: "",
    qr: "image",
    qrUrl: null,
    qrText: false,
    pairAfter: null,
    ignoreRepeatedConnect: false,
    verbose: false,
  };
  const number = (flag, text) => {
    const value = Number(text);
    if (!Number.isInteger(value) || value < 0) fail(`${flag} needs a whole number, got ${text}`);
    return value;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) fail(`${flag} needs a value`);
      return argv[++i];
    };
    switch (flag) {
      case "--port": options.port = number(flag, next()); break;
      case "--ping-interval": options.pingInterval = number(flag, next()); break;
      case "--ping-timeout": options.pingTimeout = number(flag, next()); break;
      case "--path": options.path = next(); break;
      case "--query": options.query = next(); break;
      case "--qr": options.qr = next(); break;
      case "--qr-url": options.qrUrl = next(); break;
      case "--qr-text": options.qrText = true; break;
      case "--pair-after": options.pairAfter = number(flag, next()); break;
      case "--ignore-repeated-connect": options.ignoreRepeatedConnect = true; break;
      case "--verbose": options.verbose = true; break;
      default: fail(`unknown option ${flag}`);
    }
  }
  if (!["image", "raw", "none"].includes(options.qr)) fail(`--qr must be image, raw or none`);
  return options;
}

function fail(message) {
  process.stderr.write(`toy_service: ${message}\n`);
  process.exit(2);
}

const options = parseArgs(process.argv.slice(2));
const qrImage = readFileSync(new URL("./toy_service_qr.jpg", import.meta.url));
const started = process.hrtime.bigint();
const records = [];

function record(kind, fields = {}) {
  const t = Number(process.hrtime.bigint() - started) / 1e6;
  const entry = { t, kind, ...fields };
  records.push(entry);
  if (options.verbose || kind === "command") process.stdout.write(`${JSON.stringify(entry)}\n`);
}

// What the next QR request is answered with; the control channel can change it.
const qrAnswer = { kind: options.qr, text: options.qrText, url: options.qrUrl, reply: undefined };

function qrReply(port) {
  if (qrAnswer.reply !== undefined) return qrAnswer.reply;
  const data = { qrcode: QR_TEXT };
  if (qrAnswer.kind === "image") data.qrcodeUrl = qrAnswer.url ?? `http://127.0.0.1:${port}/qr.jpg`;
  return { code: 0, message: "success", data };
}

function pairedDeviceInfo() {
  return { uid: "virtual-user", deviceCode: "virtual-device", online: true, domain: "127-0-0-1.lovense.invalid", toyList: [VIRTUAL_TOY] };
}

const asText = (data, text) => (text ? JSON.stringify(data) : data);

const httpServer = createServer((req, res) => {
  // Socket.IO answers its own path; everything else is ours.
  if (req.url.startsWith(`${options.path}/`)) return;
  handleHttp(req, res).catch((error) => {
    res.writeHead(500, { "content-type": "text/plain" });
    res.end(String(error));
  });
});

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks).toString("utf8");
}

function sendJson(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

async function handleHttp(req, res) {
  const url = new URL(req.url, "http://127.0.0.1");
  if (req.method === "POST" && url.pathname === "/api/lovense/auth") {
    const body = await readBody(req);
    record("auth", { body });
    const query = options.query ? `?${options.query}` : "";
    return sendJson(res, 200, {
      auth_token: "virtual-token",
      socket_io_url: `http://127.0.0.1:${port()}${query}`,
      socket_io_path: options.path,
    });
  }
  if (req.method === "GET" && url.pathname === "/qr.jpg") {
    res.writeHead(200, { "content-type": "image/jpeg", "content-length": qrImage.length });
    return res.end(qrImage);
  }
  if (req.method === "GET" && url.pathname === "/control/log") {
    const since = Number(url.searchParams.get("since") ?? 0);
    return sendJson(res, 200, records.slice(since));
  }
  if (req.method === "POST" && url.pathname === "/control") {
    let command;
    try {
      command = JSON.parse(await readBody(req));
    } catch (error) {
      return sendJson(res, 400, { ok: false, error: String(error) });
    }
    const outcome = control(command);
    return sendJson(res, outcome.ok ? 200 : 400, outcome);
  }
  res.writeHead(404, { "content-type": "text/plain" });
  res.end("not found");
}

const io = new Server(httpServer, {
  path: options.path,
  transports: ["websocket"],
  pingInterval: options.pingInterval,
  pingTimeout: options.pingTimeout,
  serveClient: false,
});

// Engine.IO connections, for raw writes and closes below the Socket.IO layer.
const engineSockets = new Set();

io.engine.on("connection", (engineSocket) => {
  engineSockets.add(engineSocket);
  record("connection", { url: engineSocket.request.url });
  const ws = engineSocket.transport.socket;
  // Recorded before Engine.IO sees the frame, which it may then be kept from seeing.
  const engineListeners = ws.listeners("message");
  ws.removeAllListeners("message");
  ws.on("message", (data, isBinary) => {
    if (!isBinary) {
      const text = data.toString();
      record("frame", { text });
      if (text.startsWith("3")) record("pong");
      if (options.ignoreRepeatedConnect && text.startsWith("40") && joined(engineSocket)) return;
    }
    for (const listener of engineListeners) listener.call(ws, data, isBinary);
  });
  ws.on("pong", (payload) => record("ws-pong", { payload: payload.toString() }));
  ws.on("close", (code, reason) => {
    engineSockets.delete(engineSocket);
    record("close", { code, reason: reason.toString() });
  });
});

const joined = (engineSocket) => [...io.of("/").sockets.values()].some((s) => s.conn === engineSocket);

io.on("connection", (socket) => {
  socket.onAny((name, data) => {
    record("event", { name, data: data ?? null });
    if (name === "basicapi_send_toy_command_ts") record("command", { data: data ?? null });
  });
  socket.on("basicapi_get_qrcode_ts", (data) => {
    record("qr-request", { ackId: data?.ackId ?? null });
    if (qrAnswer.kind !== "none" || qrAnswer.reply !== undefined) {
      socket.emit("basicapi_get_qrcode_tc", asText(qrReply(port()), qrAnswer.text));
    }
    if (options.pairAfter !== null) {
      setTimeout(() => {
        if (socket.connected) socket.emit("basicapi_update_device_info_tc", pairedDeviceInfo());
      }, options.pairAfter);
    }
  });
});

function control(command) {
  const sockets = [...io.of("/").sockets.values()];
  const rawSockets = [...engineSockets];
  switch (command?.op) {
    case "qr":
      if ("reply" in command) qrAnswer.reply = command.reply;
      if ("kind" in command) {
        if (!["image", "raw", "none"].includes(command.kind)) return { ok: false, error: "bad kind" };
        qrAnswer.kind = command.kind;
        qrAnswer.reply = undefined;
      }
      if ("text" in command) qrAnswer.text = Boolean(command.text);
      if ("url" in command) qrAnswer.url = command.url;
      break;
    case "pair":
      for (const s of sockets) s.emit("basicapi_update_device_info_tc", pairedDeviceInfo());
      break;
    case "devices":
      for (const s of sockets) s.emit("basicapi_update_device_info_tc", asText(command.data ?? null, command.text));
      break;
    case "emit":
      if (typeof command.event !== "string") return { ok: false, error: "emit needs an event name" };
      for (const s of sockets) s.emit(command.event, asText(command.data ?? null, command.text));
      break;
    case "raw": {
      const frames = Array.isArray(command.frames) ? command.frames : [command.frame];
      if (!frames.every((f) => typeof f === "string")) return { ok: false, error: "frames must be text" };
      for (const r of rawSockets) for (const f of frames) r.transport.socket.send(f);
      break;
    }
    case "ping":
      for (const r of rawSockets) r.transport.socket.send("2");
      break;
    case "ws-ping":
      for (const r of rawSockets) r.transport.socket.ping(String(command.payload ?? ""));
      break;
    case "disconnect":
      for (const s of sockets) s.disconnect();
      break;
    case "close":
      for (const r of rawSockets) r.transport.socket.close(1000, "closed by test");
      break;
    case "terminate":
      for (const r of rawSockets) r.transport.socket.terminate();
      break;
    case "clear":
      records.length = 0;
      break;
    default:
      return { ok: false, error: `unknown op ${command?.op}` };
  }
  return { ok: true, clients: rawSockets.length };
}

function port() {
  return httpServer.address().port;
}

httpServer.listen(options.port, "127.0.0.1", () => {
  process.stdout.write(`listening ${port()}\n`);
});

// Commands on stdin, one JSON object per line. The peer runs until it is signalled.
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (!line.trim()) return;
  let outcome;
  try {
    outcome = control(JSON.parse(line));
  } catch (error) {
    outcome = { ok: false, error: String(error) };
  }
  if (!outcome.ok) process.stderr.write(`toy_service: ${outcome.error}\n`);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
