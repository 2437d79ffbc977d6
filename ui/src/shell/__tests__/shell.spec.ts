import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeShell } from '@/testing/fakeShell'
import { check, currentWindow, getVersion, installLinkOpener, invoke, listen, relaunch } from '..'

let shell: FakeShell

beforeEach(() => {
  shell = new FakeShell().install()
})

afterEach(() => {
  delete window.__PULSARAN__
})

describe('invoke', () => {
  it('passes the command and its arguments and resolves with the result', async () => {
    shell.respond('lovense_vibrate', (args) => ({ echoed: args }))
    await expect(invoke('lovense_vibrate', { intensity: 5, durationSec: 1 })).resolves.toEqual({
      echoed: { intensity: 5, durationSec: 1 },
    })
  })

  it('rejects with the error text', async () => {
    shell.fail('bridge_start', 'Lovense not connected. Call lovense_connect first.')
    await expect(invoke('bridge_start')).rejects.toThrow('Lovense not connected. Call lovense_connect first.')
  })

  it('rejects instead of throwing when the page runs outside the shell', async () => {
    delete window.__PULSARAN__
    await expect(invoke('is_dev_mode')).rejects.toThrow('The desktop shell is not available')
  })
})

describe('listen', () => {
  it('subscribes natively and hands the handler the event name and payload', async () => {
    const seen: unknown[] = []
    await listen('lovense:status', (e) => seen.push(e))
    expect(shell.calls).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'lovense:status' } }])
    shell.emit('lovense:status', 'Connected')
    expect(seen).toEqual([{ event: 'lovense:status', payload: 'Connected' }])
  })

  it('unsubscribes once, however often the remover is called', async () => {
    const handler = vi.fn()
    const unlisten = await listen('lol:damage', handler)
    await unlisten()
    await unlisten()
    expect(shell.commands().filter((c) => c === 'plugin:event|unlisten')).toHaveLength(1)
    shell.emit('lol:damage', {})
    expect(handler).not.toHaveBeenCalled()
  })

  it('leaves no local handler behind when the shell refuses the subscription', async () => {
    shell.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL')
    const handler = vi.fn()
    await expect(listen('lol:damage', handler)).rejects.toThrow('not allowed by ACL')
    shell.respond('plugin:event|listen', () => null)
    await listen('lol:damage', () => {})
    shell.emit('lol:damage', {})
    expect(handler).not.toHaveBeenCalled()
  })
})

describe('shell facilities', () => {
  it.each([
    ['start dragging', () => currentWindow.startDragging(), 'plugin:window|start_dragging'],
    ['minimize', () => currentWindow.minimize(), 'plugin:window|minimize'],
    ['close', () => currentWindow.close(), 'plugin:window|close'],
    ['restart', () => relaunch(), 'plugin:process|restart'],
  ])('%s calls %s', async (_name, call, cmd) => {
    await call()
    expect(shell.calls).toEqual([{ cmd: cmd, args: undefined }])
  })

  it('reads the application version', async () => {
    shell.respond('plugin:app|version', () => '0.2.2')
    await expect(getVersion()).resolves.toBe('0.2.2')
  })
})

describe('updater', () => {
  it('reports no update as null', async () => {
    await expect(check()).resolves.toBeNull()
  })

  it('downloads the offered update by its handle and relays the progress channel', async () => {
    shell.respond('plugin:updater|check', () => ({
      rid: 7,
      version: '0.3.0',
      currentVersion: '0.2.2',
      date: null,
      body: 'notes',
    }))
    shell.respond('plugin:updater|download_and_install', (args) => {
      const channel = args?.onEvent as number
      shell.send(channel, { event: 'Started', data: { contentLength: 10 } })
      shell.send(channel, { event: 'Progress', data: { chunkLength: 10 } })
      shell.send(channel, { event: 'Finished' })
      return null
    })
    const update = await check()
    expect(update?.version).toBe('0.3.0')
    const events: unknown[] = []
    await update!.downloadAndInstall((e) => events.push(e))
    expect(shell.calls.at(-1)).toEqual({
      cmd: 'plugin:updater|download_and_install',
      args: { rid: 7, onEvent: expect.any(Number) },
    })
    expect(events.map((e) => (e as { event: string }).event)).toEqual(['Started', 'Progress', 'Finished'])
  })
})

describe('link opener', () => {
  let remove: () => void

  beforeEach(() => {
    remove = installLinkOpener()
  })

  afterEach(() => {
    remove()
    document.body.innerHTML = ''
  })

  function click(href: string, target: string | null, init: MouseEventInit = {}): MouseEvent {
    const link = document.createElement('a')
    link.href = href
    if (target) link.target = target
    link.innerHTML = '<span>text</span>'
    document.body.append(link)
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
    link.firstElementChild!.dispatchEvent(event)
    return event
  }

  const opened = () => shell.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args?.url)

  it.each([
    ['a new-window https link', 'https://example.org/', '_blank', {}, true],
    ['a new-window mailto link', 'mailto:me@example.org', '_blank', {}, true],
    ['a ctrl-click on a plain link', 'http://example.org/', null, { ctrlKey: true }, true],
    ['a shift-click on a plain link', 'http://example.org/', null, { shiftKey: true }, true],
    ['a plain click on a plain link', 'https://example.org/', null, {}, false],
    ['an alt-click', 'https://example.org/', '_blank', { altKey: true }, false],
    ['a meta-click', 'https://example.org/', '_blank', { metaKey: true }, false],
    ['a middle-button click', 'https://example.org/', '_blank', { button: 1 }, false],
    ['a file: link', 'file:///etc/passwd', '_blank', {}, false],
  ] as const)('%s: handed to the opener = %s', (_name, href, target, init, expected) => {
    const event = click(href, target, init)
    expect(event.defaultPrevented).toBe(expected)
    expect(opened()).toEqual(expected ? [new URL(href).href] : [])
  })

  it('leaves a click alone that the page already handled', () => {
    const link = document.createElement('a')
    link.href = 'https://example.org/'
    link.target = '_blank'
    link.addEventListener('click', (e) => e.preventDefault())
    document.body.append(link)
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(opened()).toEqual([])
  })
})
