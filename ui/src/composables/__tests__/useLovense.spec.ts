import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeShell, deferred } from '@/testing/fakeShell'
import { withSetup } from '@/testing/withSetup'
import type { LovenseStatus } from '@/types'
import { mapStatus, useLovense } from '../useLovense'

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

async function mountLovense() {
  const onStatusChange = vi.fn<(status: LovenseStatus) => void>()
  const { result, unmount } = withSetup(() => useLovense(onStatusChange))
  cleanup = unmount
  await flushPromises()
  return { lovense: result, onStatusChange }
}

describe('status mapping', () => {
  it.each([
    ['Connected', 'connected'],
    ['WaitingForQrScan', 'waiting'],
    ['Connecting', 'connecting'],
    ['Disconnected', 'disconnected'],
    ['SomethingNew', 'disconnected'],
    [null, 'disconnected'],
  ])('%s -> %s', (payload, status) => {
    expect(mapStatus(payload)).toBe(status)
  })
})

describe('useLovense', () => {
  it('subscribes to its four events on mount, one after the other, and drops them on unmount', async () => {
    const { lovense } = await mountLovense()
    expect(shell.calls.map((c) => c.args?.event)).toEqual([
      'lovense:status',
      'lovense:qrcode',
      'lovense:devices',
      'lovense:error',
    ])
    expect(lovense.status.value).toBe('disconnected')
    cleanup!()
    cleanup = undefined
    await flushPromises()
    expect(['lovense:status', 'lovense:qrcode', 'lovense:devices', 'lovense:error'].some((e) => shell.isSubscribed(e))).toBe(false)
  })

  it('waits for each subscription before asking for the next', async () => {
    const first = deferred()
    shell.respond('plugin:event|listen', (args) => (args?.event === 'lovense:status' ? first.promise : null))
    const { unmount } = withSetup(() => useLovense(() => {}))
    cleanup = unmount
    await flushPromises()
    expect(shell.calls).toHaveLength(1)
    first.resolve(null)
    await flushPromises()
    expect(shell.calls).toHaveLength(4)
  })

  it('follows status events and reports only real changes', async () => {
    const { lovense, onStatusChange } = await mountLovense()
    shell.emit('lovense:status', 'WaitingForQrScan')
    shell.emit('lovense:status', 'WaitingForQrScan')
    shell.emit('lovense:status', 'Connected')
    expect(lovense.status.value).toBe('connected')
    expect(lovense.isConnected.value).toBe(true)
    expect(onStatusChange.mock.calls).toEqual([['waiting'], ['connected']])
  })

  it('takes the QR text, the toy list and the error as they come', async () => {
    const { lovense } = await mountLovense()
    const toys = [{ id: 't1', name: 'Lush', toyType: 'lush', nickname: null, connected: true, battery: 80 }]
    shell.emit('lovense:qrcode', 'https://qr.example/code.png')
    shell.emit('lovense:devices', toys)
    shell.emit('lovense:error', 'WebSocket error: closed')
    expect(lovense.qrCode.value).toBe('https://qr.example/code.png')
    expect(lovense.toys.value).toEqual(toys)
    expect(lovense.error.value).toBe('WebSocket error: closed')
  })

  it('goes to connecting and clears the error while connecting; success leaves the status to events', async () => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:error', 'old failure')
    const answer = deferred()
    shell.respond('lovense_connect', () => answer.promise)
    const done = lovense.connect()
    expect(lovense.status.value).toBe('connecting')
    expect(lovense.isConnecting.value).toBe(true)
    expect(lovense.error.value).toBeNull()
    answer.resolve(null)
    await done
    expect(lovense.status.value).toBe('connecting')
  })

  it('falls back to disconnected with the error text when connecting fails, and passes the failure on', async () => {
    const { lovense } = await mountLovense()
    shell.fail('lovense_connect', 'Authentication failed: 401')
    await expect(lovense.connect()).rejects.toThrow('Authentication failed: 401')
    expect(lovense.status.value).toBe('disconnected')
    expect(lovense.error.value).toBe('Authentication failed: 401')
  })

  it.each(['Connected', 'WaitingForQrScan'])('connect while %s disconnects instead', async (status) => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:status', status)
    shell.clearCalls()
    await lovense.connect()
    expect(shell.commands()).toEqual(['lovense_disconnect'])
    expect(lovense.status.value).toBe('disconnected')
  })

  it('clears status, QR code, toys and error after the user disconnects', async () => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:status', 'Connected')
    shell.emit('lovense:qrcode', 'data:image/png;base64,AAAA')
    shell.emit('lovense:devices', [{ id: 'a', name: 'Lush' }])
    shell.emit('lovense:error', 'x')
    await lovense.disconnect()
    expect([lovense.status.value, lovense.qrCode.value, lovense.toys.value, lovense.error.value]).toEqual([
      'disconnected',
      null,
      [],
      null,
    ])
  })

  it('keeps everything when the disconnect fails', async () => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:status', 'Connected')
    shell.emit('lovense:qrcode', 'qr')
    shell.fail('lovense_disconnect', 'boom')
    await expect(lovense.disconnect()).rejects.toThrow('boom')
    expect(lovense.status.value).toBe('connected')
    expect(lovense.qrCode.value).toBe('qr')
  })

  it('keeps the QR code and toys when the connection drops by itself', async () => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:qrcode', 'qr')
    shell.emit('lovense:devices', [{ id: 'a', name: 'Lush' }])
    shell.emit('lovense:status', 'Connected')
    shell.emit('lovense:status', 'Disconnected')
    expect(lovense.status.value).toBe('disconnected')
    expect(lovense.qrCode.value).toBe('qr')
    expect(lovense.toys.value).toHaveLength(1)
  })

  it('refuses to vibrate or stop without a connection and invokes nothing', async () => {
    const { lovense } = await mountLovense()
    shell.clearCalls()
    await expect(lovense.vibrate(20, 1)).rejects.toThrow('Not connected')
    await lovense.stop()
    expect(shell.calls).toEqual([])
  })

  it('vibrates and stops with the argument keys the native side reads', async () => {
    const { lovense } = await mountLovense()
    shell.emit('lovense:status', 'Connected')
    shell.clearCalls()
    await lovense.vibrate(12, 2)
    await lovense.stop()
    expect(shell.calls).toEqual([
      { cmd: 'lovense_vibrate', args: { intensity: 12, durationSec: 2 } },
      { cmd: 'lovense_stop', args: undefined },
    ])
  })
})
