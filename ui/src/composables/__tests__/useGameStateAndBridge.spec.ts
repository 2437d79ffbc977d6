import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeShell, deferred } from '@/testing/fakeShell'
import { withSetup } from '@/testing/withSetup'
import { emptyGameState, type BridgeEvent, type DamageEvent, type GameState } from '@/types'
import { useBridge } from '../useBridge'
import { useGameState } from '../useGameState'

let shell: FakeShell
let cleanup: (() => void) | undefined

beforeEach(() => {
  shell = new FakeShell().install()
})

afterEach(() => {
  cleanup?.()
  cleanup = undefined
  delete window.__PULSARAN__
})

const match = (over: Partial<GameState> = {}): GameState => ({
  ...emptyGameState(),
  inGame: true,
  championName: 'Ahri',
  gameMode: 'ARAM',
  ...over,
})

describe('useGameState', () => {
  async function mount() {
    const onDamage = vi.fn<(e: DamageEvent) => void>()
    const onStateChange = vi.fn<(s: GameState, wasInGame: boolean) => void>()
    const { result, unmount } = withSetup(() => useGameState(onDamage, onStateChange))
    cleanup = unmount
    await flushPromises()
    return { game: result, onDamage, onStateChange }
  }

  it('starts outside a match with every other field empty', async () => {
    const { game } = await mount()
    expect(game.gameState.value).toEqual(emptyGameState())
    expect(game.inGame.value).toBe(false)
    expect(game.formattedGameMode.value).toBe('')
  })

  it('replaces the state as a whole and reports it with the earlier in-match flag', async () => {
    const { game, onStateChange } = await mount()
    const first = match()
    shell.emit('lol:gamestate', first)
    shell.emit('lol:gamestate', emptyGameState())
    expect(onStateChange.mock.calls).toEqual([
      [first, false],
      [emptyGameState(), true],
    ])
    expect(game.inGame.value).toBe(false)
  })

  it('derives the display name of the mode', async () => {
    const { game } = await mount()
    shell.emit('lol:gamestate', match({ gameMode: 'PRACTICETOOL' }))
    expect(game.formattedGameMode.value).toBe('Practice Tool')
  })

  it('hands every damage event to its callback', async () => {
    const { onDamage } = await mount()
    const hit = { damageAmount: 120, damagePercentage: 6, previousHealth: 2000, currentHealth: 1880, maxHealth: 2000, timestamp: 1 }
    shell.emit('lol:damage', hit)
    expect(onDamage).toHaveBeenCalledWith(hit)
  })

  it('resolves mockGame only when the simulated match is over', async () => {
    const { game } = await mount()
    const over = deferred()
    shell.respond('lol_mock_game', () => over.promise)
    let done = false
    const playing = game.mockGame().then(() => (done = true))
    await flushPromises()
    expect(done).toBe(false)
    over.resolve(null)
    await playing
    expect(done).toBe(true)
  })
})

describe('useBridge', () => {
  async function mount() {
    const onEvent = vi.fn<(e: BridgeEvent) => void>()
    const { result, unmount } = withSetup(() => useBridge(onEvent))
    cleanup = unmount
    await flushPromises()
    shell.clearCalls()
    return { bridge: result, onEvent }
  }

  it('follows Started and Stopped events and passes every event on', async () => {
    const { bridge, onEvent } = await mount()
    const sent: BridgeEvent = { type: 'VibrationSent', data: { intensity: 9, duration_sec: 1 } }
    shell.emit('bridge:event', { type: 'Started' })
    expect(bridge.isRunning.value).toBe(true)
    shell.emit('bridge:event', sent)
    shell.emit('bridge:event', { type: 'Stopped' })
    expect(bridge.isRunning.value).toBe(false)
    expect(onEvent.mock.calls.map(([e]) => e.type)).toEqual(['Started', 'VibrationSent', 'Stopped'])
  })

  it('starts only when stopped and stops only when running, marking the state after the answer', async () => {
    const { bridge } = await mount()
    await bridge.stop()
    expect(shell.commands()).toEqual([])
    const answer = deferred()
    shell.respond('bridge_start', () => answer.promise)
    const starting = bridge.start()
    await flushPromises()
    expect(bridge.isRunning.value).toBe(false)
    answer.resolve(null)
    await starting
    expect(bridge.isRunning.value).toBe(true)
    await bridge.start()
    await bridge.stop()
    expect(shell.commands()).toEqual(['bridge_start', 'bridge_stop'])
    expect(bridge.isRunning.value).toBe(false)
  })

  it('leaves the state alone when the native side refuses', async () => {
    const { bridge } = await mount()
    shell.fail('bridge_start', 'Lovense not connected. Call lovense_connect first.')
    await expect(bridge.start()).rejects.toThrow('Lovense not connected')
    expect(bridge.isRunning.value).toBe(false)
  })

  it('sends the whole configuration under "config" and reads it back', async () => {
    const { bridge } = await mount()
    const config = { min_intensity: 1, max_intensity: 2, vibration_duration_sec: 3, burst_window_ms: 500, min_damage_threshold: 4, max_damage_threshold: 20 }
    shell.respond('bridge_get_config', () => config)
    await bridge.setConfig(config)
    await expect(bridge.getConfig()).resolves.toEqual(config)
    expect(shell.calls[0]).toEqual({ cmd: 'bridge_set_config', args: { config } })
  })
})
