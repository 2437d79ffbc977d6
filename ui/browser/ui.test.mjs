// Drives the built page in Debian's Chromium under the application's content security policy,
// with a mock shell in place of the native side, and saves a screenshot of every state.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { championDataUrl, qrDataUrl } from './fixtures.mjs'
import { installMockShell } from './mock-shell.js'
import { serveDist } from './server.mjs'

const DIST = fileURLToPath(new URL('../../dist/', import.meta.url))
const SHOTS = fileURLToPath(new URL('../test-results/', import.meta.url))
const CHROMIUM = process.env.PULSARAN_CHROMIUM ?? '/usr/bin/chromium'
const TIMEOUT = 10_000

let server
let context
let userDataDir

before(async () => {
  await mkdir(SHOTS, { recursive: true })
  // The shell's bootstrap is the one script the policy lists by hash; do the same for the mock,
  // which also means "'unsafe-inline'" no longer lets any inline script run.
  const bootstrapHash = createHash('sha256').update(`(${installMockShell})(null)`).digest('base64')
  server = await serveDist(DIST, { scriptHashes: [`'sha256-${bootstrapHash}'`] })
  userDataDir = await mkdtemp(join(tmpdir(), 'pulsaran-chromium-'))
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1200, height: 800 },
    deviceScaleFactor: 1,
  })
  // Nothing may leave the machine: anything but the test server is cut off.
  await context.route(
    (url) => url.origin !== server.baseUrl,
    (route) => route.abort(),
  )
})

after(async () => {
  await context?.close()
  await server?.close()
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true })
})

/** Opens the page with a fresh mock shell and records console errors and policy violations. */
async function openPage(scenario = {}) {
  const page = await context.newPage()
  const problems = []
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  await page.addInitScript(installMockShell, scenario)
  await page.goto(server.baseUrl + '/')
  await page.waitForFunction(() => window.__mockShell.isSubscribed('bridge:event'), null, { timeout: TIMEOUT })
  await page.waitForFunction(
    () => window.__mockShell.calls.some((c) => c.cmd === 'lovense_connect'),
    null,
    { timeout: TIMEOUT },
  )
  return {
    page,
    emit: (event, payload) => page.evaluate(([e, p]) => window.__mockShell.emit(e, p), [event, payload]),
    calls: () => page.evaluate(() => window.__mockShell.calls.map((c) => c.cmd)),
    /** Fails on any console error or policy violation seen so far; then closes the page. */
    async finish(name) {
      await page.waitForTimeout(400) // let transitions settle before the picture
      await page.screenshot({ path: join(SHOTS, `${name}.png`), omitBackground: true })
      const violations = await page.evaluate(() => window.__mockShell.violations)
      await page.close()
      assert.deepEqual(violations, [], 'content security policy violations')
      assert.deepEqual(problems, [], 'console errors')
    },
  }
}

const visible = (page, text) =>
  page.getByText(text, { exact: true }).first().waitFor({ state: 'visible', timeout: TIMEOUT })

const TOYS = [
  { id: 'a1', name: 'Lush', toyType: 'lush', nickname: 'Pinky', connected: true, battery: 80 },
  { id: 'b2', name: 'Edge', toyType: 'edge', nickname: '', connected: true, battery: 55 },
]

const MATCH = {
  inGame: true,
  summonerName: 'Dravtester',
  championName: 'Ahri',
  championIconUrl: championDataUrl(),
  level: 11,
  currentHealth: 1234.5,
  maxHealth: 2000.4,
  healthPercentage: 61.7,
  gameMode: 'CLASSIC',
  gameTime: 812.4,
  mapName: 'Map11',
}

describe('built page', () => {
  it('is exactly the four embedded files, loading one module script and one style sheet', async () => {
    const files = []
    for (const entry of await readdir(DIST, { recursive: true, withFileTypes: true })) {
      if (entry.isFile()) files.push('/' + join(entry.parentPath ?? entry.path, entry.name).slice(DIST.length))
    }
    assert.deepEqual(files.sort(), [
      '/assets/index-BkEWD3g3.js',
      '/assets/index-DZ7hQiB-.css',
      '/index.html',
      '/pulsaran_logo.jpg',
    ])
    const html = await readFile(join(DIST, 'index.html'), 'utf8')
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
    assert.equal(scripts.length, 1)
    assert.match(scripts[0][1], /type="module"/)
    assert.match(scripts[0][1], /src="\/assets\/index-BkEWD3g3\.js"/)
    assert.equal(scripts[0][2].trim(), '', 'no inline script')
    assert.match(html, /<link rel="stylesheet"[^>]*href="\/assets\/index-DZ7hQiB-\.css"/)
    assert.doesNotMatch(html, /modulepreload/)
  })
})

describe('page states', () => {
  it('outside a match, in development mode, with the toy offline', async () => {
    const { page, emit, finish } = await openPage({ devMode: true })
    await emit('lovense:status', 'Disconnected')
    for (const text of [
      'Pulsaran',
      'The nicest way to enjoy the game',
      'TOY OFFLINE',
      'NOT IN GAME',
      'Lovense Connect',
      'Remote connection via QR',
      'RECONNECT',
      'Game Client',
      'Waiting for game...',
      'Auto-scanning',
      'SIMULATE GAME',
      'You are currently not in a game',
      'ACTIVITY LOG',
      'Connecting to Lovense...',
      'Vibrations on Damage',
      'Enable',
      'TEST PULSE',
      'Advanced',
      'v0.2.2',
    ]) {
      await visible(page, text)
    }
    assert.equal(await page.locator('.waiting').innerText(), 'Waiting...')
    assert.equal(await page.getByText('TEST PULSE').isDisabled(), true)
    assert.ok(await page.locator('img[alt="Pulsaran Logo"]').evaluate((img) => img.naturalWidth === 1024))
    await finish('01-not-in-match')
  })

  it('waiting for the QR scan', async () => {
    const { page, emit, finish } = await openPage()
    await emit('lovense:status', 'WaitingForQrScan')
    await emit('lovense:qrcode', qrDataUrl())
    await visible(page, 'Scan with Lovense Remote app')
    await visible(page, 'Scan QR code with Lovense Remote app')
    await visible(page, 'DISCONNECT')
    const qr = page.locator('img[alt="QR Code"]')
    await qr.waitFor({ timeout: TIMEOUT })
    assert.ok(await qr.evaluate((img) => img.complete && img.naturalWidth > 0), 'QR image loads')
    await finish('02-waiting-for-qr')
  })

  it('connected with two toys', async () => {
    const { page, emit, finish } = await openPage()
    await emit('lovense:status', 'Connected')
    await emit('lovense:devices', TOYS)
    for (const text of ['TOY ONLINE', 'Pinky', 'Edge', 'Toy connected!', 'DISCONNECT']) await visible(page, text)
    assert.equal(await page.getByText('TEST PULSE').isEnabled(), true)
    await finish('03-connected-two-toys')
  })

  it('in a match with the champion, the bridge started by itself', async () => {
    const { page, emit, calls, finish } = await openPage()
    await emit('lovense:status', 'Connected')
    await emit('lovense:devices', TOYS)
    await emit('lol:gamestate', MATCH)
    await visible(page, 'ACTIVE')
    await emit('lol:damage', { damageAmount: 212.5, damagePercentage: 10.6, previousHealth: 1447, currentHealth: 1234.5, maxHealth: 2000.4, timestamp: Date.now() })
    await emit('bridge:event', { type: 'VibrationSent', data: { intensity: 7, duration_sec: 1 } })
    for (const text of [
      'IN GAME',
      'Connected',
      'Auto-detected',
      'Ahri',
      'HEALTH',
      '1235 / 2000',
      'STATUS',
      'MODE',
      'Classic',
      'Entered game as Ahri',
      'Damage: 213 HP',
      'Vibration: 7 intensity',
    ]) {
      await visible(page, text)
    }
    assert.equal(await page.locator('.summoner').innerText(), 'DRAVTESTER')
    assert.equal(await page.locator('.level').innerText(), '11')
    assert.ok(await page.locator('img[alt="Ahri"]').evaluate((img) => img.naturalWidth > 0), 'champion icon loads')
    assert.equal(await page.getByText('SIMULATE GAME').count(), 0)
    const commands = await calls()
    assert.deepEqual(
      commands.filter((c) => c.startsWith('bridge_')),
      ['bridge_set_config', 'bridge_start'],
    )
    await finish('04-in-match')
  })

  it('the Advanced section open, with a hint shown', async () => {
    const { page, emit, finish } = await openPage()
    await emit('lovense:status', 'Connected')
    await page.getByText('Advanced', { exact: true }).click()
    for (const [label, value] of [
      ['Intensity', '100%'],
      ['Duration', '1000ms'],
      ['Min intensity', '15%'],
      ['Min damage to trigger', '2%'],
      ['Damage for max intensity', '50%'],
      ['Burst window', '2000ms'],
    ]) {
      const slider = page.locator('.slider', { has: page.locator(`input[aria-label="${label}"]`) })
      assert.equal(await slider.locator('.value').innerText(), value, label)
    }
    const burst = page.locator('.slider', { has: page.locator('input[aria-label="Burst window"]') })
    await burst.locator('.help').hover()
    await visible(page, 'Time window to accumulate damage. Multiple hits in this window combine into one stronger vibration.')
    await finish('05-advanced-open')
  })

  it('the update dialog downloading at 50 %', async () => {
    const { page, finish } = await openPage({
      update: { rid: 1, version: '0.3.0', currentVersion: '0.2.2', date: null, body: null },
      downloadMessages: [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 500 } },
      ],
    })
    await page.getByText('v0.2.2', { exact: true }).click()
    await visible(page, 'Updates')
    await visible(page, 'Current version: v0.2.2')
    await page.getByText('Check for updates', { exact: true }).click()
    await visible(page, 'Update available')
    await visible(page, 'v0.3.0')
    await page.getByText('Download & Install', { exact: true }).click()
    await visible(page, 'Downloading update...')
    await page.waitForTimeout(400) // the bar eases to its width
    const ratio = await page
      .locator('.progress')
      .evaluate((track) => track.firstElementChild.getBoundingClientRect().width / track.getBoundingClientRect().width)
    assert.ok(Math.abs(ratio - 0.5) < 0.01, `progress bar at ${ratio}`)
    await finish('06-update-downloading-50')
  })
})

describe('content security policy', () => {
  it('is in force: an inline script is refused', async () => {
    const page = await context.newPage()
    await page.addInitScript(installMockShell, {})
    await page.goto(server.baseUrl + '/')
    await page.evaluate(() => {
      const script = document.createElement('script')
      script.textContent = 'window.__inlineRan = true'
      document.body.append(script)
    })
    const result = await page.evaluate(() => ({
      ran: Boolean(window.__inlineRan),
      directives: window.__mockShell.violations.map((v) => v.directive),
    }))
    await page.close()
    assert.deepEqual(result, { ran: false, directives: ['script-src-elem'] })
  })

  it('refuses a QR image from another host, which then shows as a failed image', async () => {
    const { page, emit } = await openPage()
    await emit('lovense:status', 'WaitingForQrScan')
    await emit('lovense:qrcode', 'https://qr.invalid/code.png')
    const qr = page.locator('img[alt="QR Code"]')
    await qr.waitFor({ timeout: TIMEOUT })
    await page.waitForFunction(() => window.__mockShell.violations.length > 0, null, { timeout: TIMEOUT })
    const violations = await page.evaluate(() => window.__mockShell.violations)
    assert.ok(await qr.evaluate((img) => img.naturalWidth === 0))
    await page.close()
    assert.deepEqual(violations, [{ directive: 'img-src', blocked: 'https://qr.invalid/code.png' }])
  })
})
