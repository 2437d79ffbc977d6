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
import { inspectLayout, scrollAllToStart } from './layout.mjs'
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
    problems: () => [...problems],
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

// The window opens at 1200 x 800 and can be made as small as 900 x 600. Pictures are kept of these
// two sizes, as JPEG, which is much quicker to take than PNG.
const SIZES = [
  { width: 900, height: 600, picture: true },
  { width: 1200, height: 700 },
  { width: 1200, height: 800, picture: true },
  { width: 1600, height: 1000 },
]

const AREAS = {
  'main > .column:nth-child(1)': 'left column',
  'main > .column:nth-child(2)': 'centre column',
  'main > .column:nth-child(3)': 'right column',
  '.config-panel .content': 'settings',
  '.match .body': 'match card',
  '.activity-log .list': 'log list',
}

/**
 * The scroll areas that may overflow in a state at a size: the log's list always; below the
 * default height the left column, the settings and the match card; at the default size only the
 * left column of a crowded state in development mode, whose extra button leaves no room there for
 * the QR code or for three toys.
 */
function mayOverflow(size, state) {
  if (size.height < 800) return ['log list', 'left column', 'settings', 'match card']
  if (size.height === 800 && state.crowdedLeft) return ['log list', 'left column']
  return ['log list']
}

const LAYOUT_SHOTS = join(SHOTS, 'layout')
const LOG_MIN_HEIGHT = 180
const CONNECT_ERROR =
  'Authentication failed: HTTP request failed: error sending request for url ' +
  '(https://auth.pulsaran.invalid/api/v1/lovense/authenticate)'
const UPDATE = { rid: 1, version: '0.3.0', currentVersion: '0.2.2', date: null, body: null }
const THREE_TOYS = [...TOYS, { id: 'c3', name: 'Nora', toyType: null, nickname: null, connected: true, battery: 31 }]
// The longest champion name, a player's "name#tag" as long as it can be (16 and 5 characters) and
// a mode the page shows as it comes.
const LONG_MATCH = {
  ...MATCH,
  summonerName: 'Dravtestertester#EUNE1',
  championName: 'Nunu & Willump',
  gameMode: 'TUTORIAL_MODULE_1',
}

// A button keeps the theme's small spacing from what is above it. The QR code's hint is let off:
// its own line height parts it from the button, and the pairing step has no room to spare in the
// default window.
const SPACE_ABOVE_BUTTON = 8
const FLUSH_ABOVE_BUTTON = ['div.qr']

async function pair(ui) {
  await ui.emit('lovense:status', 'WaitingForQrScan')
  await ui.emit('lovense:qrcode', qrDataUrl())
  await ui.page.locator('img[alt="QR Code"]').evaluate((img) => img.decode())
}

async function connectToys(ui, toys) {
  await ui.emit('lovense:status', 'Connected')
  await ui.emit('lovense:devices', toys)
  await visible(ui.page, toys.at(-1).nickname || toys.at(-1).name)
}

/** Enters the match and fills the log with more lines than it shows. */
async function enterMatch(ui) {
  await ui.emit('lol:gamestate', MATCH)
  await visible(ui.page, 'ACTIVE')
  for (let hp = 1300; hp > 1180; hp -= 10) {
    const damage = { damageAmount: 10, damagePercentage: 0.5, previousHealth: hp, currentHealth: hp - 10 }
    await ui.emit('lol:damage', { ...damage, maxHealth: 2000.4, timestamp: Date.now() })
    await ui.emit('bridge:event', { type: 'VibrationSent', data: { intensity: 5, duration_sec: 1 } })
  }
}

async function toggleAdvanced(ui, open) {
  await ui.click('Advanced')
  await ui.page.getByLabel('Burst window').waitFor({ state: open ? 'visible' : 'detached', timeout: TIMEOUT })
}

// Each state follows from the one before it on the same page, driven through the mock shell.
const USER_STATES = [
  { name: 'connecting', enter: (ui) => visible(ui.page, 'CONNECTING...') },
  {
    name: 'disconnected',
    enter: async (ui) => {
      await ui.emit('lovense:status', 'Disconnected')
      await visible(ui.page, 'RECONNECT')
    },
  },
  {
    name: 'disconnected-with-error',
    enter: async (ui) => {
      await ui.emit('lovense:error', CONNECT_ERROR)
      await visible(ui.page, CONNECT_ERROR)
    },
  },
  {
    name: 'waiting-with-qr',
    enter: async (ui) => {
      await ui.click('RECONNECT')
      await pair(ui)
    },
  },
  { name: 'connected-one-toy', enter: (ui) => connectToys(ui, TOYS.slice(0, 1)) },
  { name: 'connected-three-toys', enter: (ui) => connectToys(ui, THREE_TOYS) },
  { name: 'advanced-open', enter: (ui) => toggleAdvanced(ui, true) },
  {
    name: 'in-match',
    enter: async (ui) => {
      await toggleAdvanced(ui, false)
      await enterMatch(ui)
    },
  },
  {
    name: 'in-match-long-names',
    enter: async (ui) => {
      await ui.emit('lol:gamestate', LONG_MATCH)
      await visible(ui.page, LONG_MATCH.gameMode)
    },
  },
  {
    name: 'update-idle',
    enter: async (ui) => {
      await ui.click('v0.2.2')
      await visible(ui.page, 'Check for updates')
    },
  },
  {
    name: 'update-checking',
    enter: async (ui) => {
      await ui.answer('plugin:updater|check', { pending: true })
      await ui.click('Check for updates')
      await visible(ui.page, 'Checking for updates...')
    },
  },
  {
    name: 'update-failed',
    enter: async (ui) => {
      await ui.answer('plugin:updater|check', { error: 'Could not fetch a valid release JSON from the remote' })
      await visible(ui.page, 'Update failed')
    },
  },
  {
    name: 'update-available',
    enter: async (ui) => {
      await ui.answer('plugin:updater|check', { value: UPDATE })
      await ui.click('Try again')
      await visible(ui.page, 'Update available')
    },
  },
  {
    name: 'update-downloading',
    enter: async (ui) => {
      await ui.click('Download & Install')
      await visible(ui.page, 'Downloading update...')
    },
  },
  {
    name: 'update-installed',
    enter: async (ui) => {
      await ui.answer('plugin:updater|download_and_install', { value: null })
      await visible(ui.page, 'Update installed!')
    },
  },
]

const DEV_STATES = [
  { name: 'dev-connecting', enter: (ui) => visible(ui.page, 'SIMULATE GAME') },
  { name: 'dev-waiting-with-qr', crowdedLeft: true, enter: pair },
  { name: 'dev-connected-three-toys', crowdedLeft: true, enter: (ui) => connectToys(ui, THREE_TOYS) },
]

/**
 * Checks a run of states on one page at every window size: nothing overflows that may not, every
 * card stays in its column and the window, no text is cut off or spills sideways, nothing sits on
 * a button, the log shows at least its minimum height, and every control can be brought on screen.
 */
function layoutRun(title, scenario, states) {
  describe(title, () => {
    let ui
    before(async () => {
      ui = await openPage({
        ...scenario,
        downloadMessages: [
          { event: 'Started', data: { contentLength: 1000 } },
          { event: 'Progress', data: { chunkLength: 500 } },
        ],
      })
      ui.answer = (cmd, outcome) => ui.page.evaluate(([c, o]) => window.__mockShell.answer(c, o), [cmd, outcome])
      ui.click = (text) => ui.page.getByText(text, { exact: true }).click({ timeout: TIMEOUT })
    })
    after(() => ui?.page.close())

    for (const state of states) {
      it(state.name, async () => {
        await state.enter(ui)
        const faults = []
        for (const size of SIZES) {
          const at = `${size.width}x${size.height}`
          await ui.page.setViewportSize(size)
          await ui.page.evaluate(scrollAllToStart)
          if (size.picture) {
            // Also finishes the transitions, so the geometry below is that of the settled page
            // (the first size has a picture; a change of size starts no transition).
            const path = join(LAYOUT_SHOTS, at, `${state.name}.jpg`)
            await ui.page.screenshot({ path, type: 'jpeg', quality: 90, animations: 'disabled' })
          }
          const found = await ui.page.evaluate(inspectLayout, AREAS)
          const allowed = mayOverflow(size, state)
          for (const area of found.overflowing) {
            if (!allowed.includes(area)) faults.push(`${at}: ${area} overflows`)
          }
          for (const problem of found.problems) faults.push(`${at}: ${problem}`)
          for (const control of found.unreachable) faults.push(`${at}: cannot reach ${control}`)
          for (const fault of found.sideways) faults.push(`${at}: ${fault}`)
          for (const { button, above, gap } of found.aboveButtons) {
            if (gap < SPACE_ABOVE_BUTTON - 0.5 && !FLUSH_ABOVE_BUTTON.includes(above)) {
              faults.push(`${at}: ${above} is ${Math.round(gap * 10) / 10} px above ${button}`)
            }
          }
          if (found.logVisible < LOG_MIN_HEIGHT - 0.5) faults.push(`${at}: only ${found.logVisible} px of the log show`)
        }
        assert.deepEqual(faults, [])
        assert.deepEqual(await ui.page.evaluate(() => window.__mockShell.violations), [], 'policy violations')
        assert.deepEqual(ui.problems(), [], 'console errors')
      })
    }
  })
}

layoutRun('layout at every window size', {}, USER_STATES)
layoutRun('layout at every window size, in development mode', { devMode: true }, DEV_STATES)
