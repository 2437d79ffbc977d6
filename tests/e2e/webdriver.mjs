// A small W3C WebDriver client for WebKitWebDriver, and the child processes the end-to-end test
// starts: each in its own process group, stopped with everything it started.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import readline from 'node:readline';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something truthy; fails with `what` after `ms`.
export async function waitFor(what, probe, ms = 30_000, every = 200) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} after ${ms} ms`);
    await sleep(every);
  }
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// A child process whose stdout lines are kept for the test to search.
export class Child {
  constructor(command, args, options = {}) {
    this.lines = [];
    this.process = spawn(command, args, { ...options, detached: true, stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = once(this.process, 'exit');
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => this.lines.push(line));
  }

  // Writes one JSON command on the child's stdin, the way the peers take commands.
  send(command) {
    this.process.stdin.write(`${JSON.stringify(command)}\n`);
  }

  // The first line that `match` accepts (its truthy result), waiting up to `ms`.
  line(what, match, ms) {
    return waitFor(what, () => this.lines.map(match).find(Boolean), ms, 50);
  }

  // Ends the child and whatever it started (same process group).
  async stop() {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    try {
      process.kill(-this.process.pid, 'SIGTERM');
    } catch {
      return;
    }
    const killer = setTimeout(() => {
      try {
        process.kill(-this.process.pid, 'SIGKILL');
      } catch {}
    }, 5000);
    await this.exited;
    clearTimeout(killer);
  }
}

// A loopback peer of tests/peers that announces "listening <port>". A fixed port that another
// test holds for a moment ("port taken") is tried again for up to `waitForPort` ms.
export async function startPeer(script, args, env = {}, waitForPort = 0) {
  const deadline = Date.now() + waitForPort;
  for (;;) {
    const peer = new Child(process.execPath, [script, ...args], { env: { ...process.env, ...env } });
    const outcome = await peer.line(`${script} to listen`, (l) => /^(listening|port taken) (\d+)$/.exec(l), 20_000);
    if (outcome[1] === 'listening') {
      peer.port = Number(outcome[2]);
      return peer;
    }
    await peer.stop();
    if (Date.now() > deadline) throw new Error(`${script}: port ${outcome[2]} stays taken`);
    await sleep(500);
  }
}

// The key under which WebDriver hands out element references.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverSession {
  static async start(program, args, env) {
    const port = await freePort();
    const driver = new Child('WebKitWebDriver', [`--port=${port}`], { env: { ...process.env, ...env } });
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    }, 20_000);
    const session = new WebDriverSession(driver, base);
    const created = await session.command('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
    });
    session.id = created.sessionId;
    return session;
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
  }

  async command(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  }

  run(script, args = []) {
    return this.command('POST', `/session/${this.id}/execute/sync`, { script, args });
  }

  text() {
    return this.run('return document.body.innerText');
  }

  // The first element that a locator finds: ['css selector', ...] or ['xpath', ...].
  async element([using, value]) {
    return (await this.command('POST', `/session/${this.id}/element`, { using, value }))[ELEMENT];
  }

  // Clicks as a user does: WebDriver's element click puts the pointer on the element's centre and
  // presses and releases the button there, so whatever covers or clips the element gets the
  // click or fails it. An element that is still moving into place ("not interactable") is tried
  // again for up to `ms`.
  async click(locator, ms = 5000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const element = await this.element(locator);
      try {
        return await this.command('POST', `/session/${this.id}/element/${element}/click`, {});
      } catch (error) {
        if (!/element not interactable/.test(error.message) || Date.now() > deadline) throw error;
      }
      await sleep(200);
    }
  }

  // Types into an element as the keyboard does (WebDriver key codes for keys such as arrows).
  async sendKeys(locator, text) {
    await this.command('POST', `/session/${this.id}/element/${await this.element(locator)}/value`, { text });
  }

  async attribute(locator, name) {
    return this.command('GET', `/session/${this.id}/element/${await this.element(locator)}/attribute/${name}`);
  }

  async property(locator, name) {
    return this.command('GET', `/session/${this.id}/element/${await this.element(locator)}/property/${name}`);
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', `/session/${this.id}/screenshot`), 'base64');
  }

  // Ends the session and the driver, and with the driver the program it started.
  async stop() {
    try {
      if (this.id) await this.command('DELETE', `/session/${this.id}`);
    } catch {
      // The program's one window is not the driver's to close; the process group goes anyway.
    } finally {
      await this.driver.stop();
    }
  }
}
