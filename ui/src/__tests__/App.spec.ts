import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import App from '@/App.vue'
import ConfigPanel from '@/components/ConfigPanel.vue'
import { FakeShell, deferred } from '@/testing/fakeShell'
import { defaultConfig, emptyGameState, type GameState } from '@/types'

let shell: FakeShell
let wrapper: VueWrapper | undefined

const EVENTS = [
  'lol:gamestate',
  'lol:damage',
  'lovense:status',
  'lovense:qrcode',
  'lovense:devices',
  'lovense:error',
  'bridge:event',
]

beforeEach(() => {
  shell = new FakeShell().install()
  shell.respond('plugin:app|version', () => '0.2.2').respond('is_dev_mode', () => false)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  delete window.__PULSARAN__
})

async function mountApp(): Promise<VueWrapper> {
  wrapper = mount(App)
  await flushPromises()
  return wrapper
}

/** Activity-log messages as shown, newest first. */
const log = (w: VueWrapper) => w.findAll('.activity-log .message').map((m) => m.text())

const match = (over: Partial<GameState> = {}): GameState => ({
  ...emptyGameState(),
  inGame: true,
  championName: 'Ahri',
  summonerName: 'Tester',
  gameMode: 'CLASSIC',
  level: 3,
  currentHealth: 500,
  maxHealth: 1000,
  healthPercentage: 50,
  ...over,
})

async function emit(event: string, payload: unknown) {
  shell.emit(event, payload)
  await flushPromises()
}

describe('App on mount', () => {
  it('subscribes to every event, reads the version and dev flag, then connects', async () => {
    const w = await mountApp()
    expect(EVENTS.every((e) => shell.isSubscribed(e))).toBe(true)
    expect(shell.programCommands()).toEqual(['plugin:app|version', 'is_dev_mode', 'lovense_connect'])
    expect(log(w)).toEqual(['Connecting to Lovense...'])
    expect(w.find('footer .version').text()).toBe('v0.2.2')
  })

  it('starts the game and toy subscriptions before reading the version, and the bridge one after', async () => {
    await mountApp()
    const order = shell.calls.map((c) => (c.cmd === 'plugin:event|listen' ? String(c.args?.event) : c.cmd))
    expect(order.indexOf('lol:gamestate')).toBeLessThan(order.indexOf('plugin:app|version'))
    expect(order.indexOf('lovense:status')).toBeLessThan(order.indexOf('plugin:app|version'))
    expect(order.indexOf('bridge:event')).toBeGreaterThan(order.indexOf('plugin:app|version'))
  })

  it('logs a failed first connect and shows it on the toy card', async () => {
    shell.fail('lovense_connect', 'HTTP request failed: error sending request')
    const w = await mountApp()
    expect(log(w)[0]).toBe('Lovense connection failed: HTTP request failed: error sending request')
    expect(w.find('.lovense-card .error').text()).toBe('HTTP request failed: error sending request')
    expect(w.find('.lovense-card button').text()).toBe('RECONNECT')
  })

  it.each(['plugin:app|version', 'is_dev_mode'])('skips the connect, silently, when %s fails', async (cmd) => {
    shell.fail(cmd, 'nope')
    const w = await mountApp()
    expect(shell.programCommands()).not.toContain('lovense_connect')
    expect(log(w)).toEqual([])
  })

  it('drops its subscriptions when unmounted', async () => {
    const w = await mountApp()
    w.unmount()
    wrapper = undefined
    await flushPromises()
    expect(EVENTS.some((e) => shell.isSubscribed(e))).toBe(false)
  })
})

describe('activity log lines', () => {
  it.each([
    ['lovense:status', 'WaitingForQrScan', 'Scan QR code with Lovense Remote app'],
    ['lovense:status', 'Connected', 'Toy connected!'],
    ['lol:gamestate', match(), 'Entered game as Ahri'],
    ['lol:damage', { damageAmount: 12.5, damagePercentage: 1, previousHealth: 1000, currentHealth: 987.5, maxHealth: 1000, timestamp: 1 }, 'Damage: 13 HP'],
    ['bridge:event', { type: 'VibrationSent', data: { intensity: 9, duration_sec: 1 } }, 'Vibration: 9 intensity'],
  ])('%s %j logs "%s"', async (event, payload, line) => {
    const w = await mountApp()
    await emit(event, payload)
    expect(log(w)[0]).toBe(line)
  })

  it.each([
    ['lovense:status', 'Connecting'],
    ['lovense:status', 'Disconnected'],
    ['bridge:event', { type: 'DamageProcessed', data: { hit_damage_pct: 1, accumulated_damage_pct: 1, intensity: null } }],
    ['bridge:event', { type: 'Error', data: { message: 'x' } }],
    ['lol:gamestate', emptyGameState()],
  ])('%s %j logs nothing', async (event, payload) => {
    const w = await mountApp()
    await emit(event, payload)
    expect(log(w)).toEqual(['Connecting to Lovense...'])
  })

  it('logs leaving a match', async () => {
    const w = await mountApp()
    await emit('lol:gamestate', match())
    await emit('lol:gamestate', match({ currentHealth: 400 }))
    await emit('lol:gamestate', emptyGameState())
    expect(log(w).slice(0, 2)).toEqual(['Left game', 'Entered game as Ahri'])
  })
})

describe('automatic bridge start', () => {
  const bridgeCalls = () => shell.programCommands().filter((c) => c.startsWith('bridge_'))

  it('sends the panel configuration, then starts, once connected in a match', async () => {
    const w = await mountApp()
    await emit('lol:gamestate', match())
    expect(bridgeCalls()).toEqual([])
    await emit('lovense:status', 'Connected')
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
    expect(shell.calls.find((c) => c.cmd === 'bridge_set_config')!.args).toEqual({ config: defaultConfig() })
    expect(w.find('.fact-value.active').text()).toBe('ACTIVE')
  })

  it('starts when a match begins with the toy already connected', async () => {
    await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
  })

  it('waits for "Enable"; turning it off later leaves a running bridge alone', async () => {
    const w = await mountApp()
    const toggle = w.find('[role="switch"]')
    await toggle.trigger('click')
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    expect(bridgeCalls()).toEqual([])
    await toggle.trigger('click')
    await flushPromises()
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
    await toggle.trigger('click')
    await flushPromises()
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
    expect(toggle.attributes('aria-checked')).toBe('false')
  })

  it('turning "Enable" on again restarts only a bridge that had stopped', async () => {
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    const toggle = w.find('[role="switch"]')
    await toggle.trigger('click')
    await toggle.trigger('click')
    await flushPromises()
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
    await emit('bridge:event', { type: 'Stopped' })
    await toggle.trigger('click')
    await toggle.trigger('click')
    await flushPromises()
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start', 'bridge_set_config', 'bridge_start'])
  })

  it('logs a refused start', async () => {
    shell.fail('bridge_start', 'Lovense not connected. Call lovense_connect first.')
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    expect(log(w)[0]).toBe('Bridge error: Lovense not connected. Call lovense_connect first.')
  })

  it('stops when the match ends, without reporting a failed stop', async () => {
    shell.fail('bridge_stop', 'ignored')
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    await emit('lol:gamestate', emptyGameState())
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start', 'bridge_stop'])
    expect(log(w)[0]).toBe('Left game')
  })

  it('keeps running when the toy drops by itself', async () => {
    await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    await emit('lovense:status', 'Disconnected')
    expect(bridgeCalls()).toEqual(['bridge_set_config', 'bridge_start'])
  })

  it('sends a changed configuration while running, and nothing while stopped', async () => {
    const w = await mountApp()
    const panel = w.findComponent(ConfigPanel)
    panel.vm.$emit('update:config', { ...defaultConfig(), burst_window_ms: 3000 })
    await flushPromises()
    expect(bridgeCalls()).toEqual([])
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    panel.vm.$emit('update:config', { ...defaultConfig(), burst_window_ms: 1000 })
    await flushPromises()
    const configs = shell.calls.filter((c) => c.cmd === 'bridge_set_config').map((c) => c.args?.config)
    expect(configs).toEqual([
      { ...defaultConfig(), burst_window_ms: 3000 },
      { ...defaultConfig(), burst_window_ms: 1000 },
    ])
  })
})

describe('buttons', () => {
  it('disconnects, logs it and stops the running bridge', async () => {
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await emit('lol:gamestate', match())
    await w.find('.lovense-card button').trigger('click')
    await flushPromises()
    expect(shell.programCommands().slice(-2)).toEqual(['lovense_disconnect', 'bridge_stop'])
    expect(log(w)[0]).toBe('Disconnected from Lovense')
    expect(w.find('.lovense-card button').text()).toBe('RECONNECT')
  })

  it('shows CONNECTING... until the status arrives, then reconnects from disconnected', async () => {
    const w = await mountApp()
    expect(w.find('.lovense-card button').text()).toBe('CONNECTING...')
    expect(w.find('.lovense-card button').attributes('disabled')).toBeDefined()
    await emit('lovense:status', 'Disconnected')
    shell.clearCalls()
    await w.find('.lovense-card button').trigger('click')
    await flushPromises()
    expect(shell.programCommands()).toEqual(['lovense_connect'])
    expect(log(w).slice(0, 2)).toEqual(['Connecting to Lovense...', 'Connecting to Lovense...'])
  })

  it.each([
    ['a connect', 'Disconnected', 'lovense_connect'],
    ['a disconnect', 'WaitingForQrScan', 'lovense_disconnect'],
  ])('logs %s that fails', async (_name, status, cmd) => {
    const w = await mountApp()
    await emit('lovense:status', status)
    shell.fail(cmd, 'Not connected to Lovense')
    await w.find('.lovense-card button').trigger('click')
    await flushPromises()
    expect(log(w)[0]).toBe('Connection failed: Not connected to Lovense')
  })

  it('sends a test pulse at the maximum intensity and logs it', async () => {
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await w.find('.config-panel .button').trigger('click')
    await flushPromises()
    expect(shell.calls.at(-1)).toEqual({ cmd: 'lovense_vibrate', args: { intensity: 20, durationSec: 1 } })
    expect(log(w)[0]).toBe('Test pulse: 20 intensity')
  })

  it('logs a failed test pulse', async () => {
    shell.fail('lovense_vibrate', 'Not connected to Lovense')
    const w = await mountApp()
    await emit('lovense:status', 'Connected')
    await w.find('.config-panel .button').trigger('click')
    await flushPromises()
    expect(log(w)[0]).toBe('Test failed: Not connected to Lovense')
  })

  it('asks for a connection before a test pulse', async () => {
    const w = await mountApp()
    expect(w.find('.config-panel .button').attributes('disabled')).toBeDefined()
    w.findComponent(ConfigPanel).vm.$emit('testPulse')
    await flushPromises()
    expect(log(w)[0]).toBe('Connect toy first')
    expect(shell.programCommands()).not.toContain('lovense_vibrate')
  })

  it('runs the simulated match in development mode and logs its failure', async () => {
    shell.respond('is_dev_mode', () => true)
    const over = deferred()
    shell.respond('lol_mock_game', () => over.promise)
    const w = await mountApp()
    const simulate = w.find('.button.sm')
    expect(simulate.text()).toBe('SIMULATE GAME')
    await simulate.trigger('click')
    expect(log(w)[0]).toBe('Starting game simulation...')
    over.reject(new Error('Game already running'))
    await flushPromises()
    expect(log(w)[0]).toBe('Mock failed: Game already running')
  })

  it('opens the update dialog from the version button', async () => {
    const w = await mountApp()
    expect(w.find('[role="dialog"]').exists()).toBe(false)
    await w.find('footer .version').trigger('click')
    expect(w.find('[role="dialog"]').text()).toContain('Current version: v0.2.2')
  })
})
