import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeShell, deferred } from '@/testing/fakeShell'
import { useUpdater } from '../useUpdater'

let shell: FakeShell

const OFFER = { rid: 3, version: '0.3.0', currentVersion: '0.2.2', date: null, body: null }

beforeEach(() => {
  shell = new FakeShell().install()
})

afterEach(() => {
  delete window.__PULSARAN__
})

/** An updater with an update found, whose download sends `messages` and then waits for `done`. */
async function downloading(messages: unknown[]) {
  const done = deferred()
  const progress: number[] = []
  shell.respond('plugin:updater|check', () => OFFER)
  const updater = useUpdater()
  shell.respond('plugin:updater|download_and_install', (args) => {
    for (const m of messages) {
      shell.send(args?.onEvent as number, m)
      progress.push(updater.downloadProgress.value)
    }
    return done.promise
  })
  await updater.checkForUpdates()
  const finished = updater.downloadAndInstall()
  return { updater, progress, done, finished }
}

const started = (contentLength?: number) => ({ event: 'Started', data: { contentLength } })
const chunk = (chunkLength: number) => ({ event: 'Progress', data: { chunkLength } })
const FINISHED = { event: 'Finished' }

describe('download progress', () => {
  it.each([
    ['quarter chunks', [started(1_000_000), chunk(250_000), chunk(250_000), chunk(250_000), chunk(250_000), FINISHED], [0, 25, 50, 75, 100, 100]],
    ['chunks beyond the announced length', [started(1000), chunk(600), chunk(600), FINISHED], [0, 60, 120, 100]],
    ['no announced length', [started(), chunk(500), chunk(500), FINISHED], [0, 0, 0, 100]],
    ['an announced length of zero', [started(0), chunk(10), FINISHED], [0, 0, 100]],
  ])('%s', async (_name, messages, expected) => {
    const { updater, progress } = await downloading(messages)
    expect(updater.status.value).toBe('downloading')
    expect(progress).toEqual(expected)
  })
})

describe('useUpdater states', () => {
  it('goes idle -> checking -> available and exposes the offered version', async () => {
    const answer = deferred()
    shell.respond('plugin:updater|check', () => answer.promise)
    const updater = useUpdater()
    expect(updater.status.value).toBe('idle')
    const checking = updater.checkForUpdates()
    expect(updater.status.value).toBe('checking')
    answer.resolve(OFFER)
    await expect(checking).resolves.toBe(true)
    expect(updater.isUpdateAvailable.value).toBe(true)
    expect(updater.newVersion.value).toBe('0.3.0')
  })

  it('returns to idle without a message when nothing newer exists', async () => {
    const updater = useUpdater()
    await expect(updater.checkForUpdates()).resolves.toBe(false)
    expect([updater.status.value, updater.error.value, updater.newVersion.value]).toEqual(['idle', null, null])
  })

  it('shows a failed check as an error with its text', async () => {
    shell.fail('plugin:updater|check', 'Could not fetch a valid release JSON from the remote')
    const updater = useUpdater()
    await expect(updater.checkForUpdates()).resolves.toBe(false)
    expect(updater.status.value).toBe('error')
    expect(updater.error.value).toBe('Could not fetch a valid release JSON from the remote')
  })

  it('is ready once the download and install resolve', async () => {
    const { updater, done, finished } = await downloading([started(10), chunk(10), FINISHED])
    expect(updater.isDownloading.value).toBe(true)
    done.resolve(null)
    await finished
    expect(updater.isReady.value).toBe(true)
    expect(updater.downloadProgress.value).toBe(100)
  })

  it('shows a failed download or a bad signature as an error', async () => {
    const { updater, done, finished } = await downloading([started(10)])
    done.reject(new Error('signature verification failed'))
    await finished
    expect(updater.status.value).toBe('error')
    expect(updater.error.value).toBe('signature verification failed')
  })

  it('only sets an error when asked to download without an update', async () => {
    const updater = useUpdater()
    await updater.downloadAndInstall()
    expect(updater.error.value).toBe('No update available')
    expect(updater.status.value).toBe('idle')
    expect(shell.calls).toEqual([])
  })

  it('restarts through the process facility', async () => {
    const updater = useUpdater()
    await updater.restartApp()
    expect(shell.commands()).toEqual(['plugin:process|restart'])
  })

  it('resets everything to the first view', async () => {
    const { updater, done, finished } = await downloading([started(4), chunk(2)])
    done.reject(new Error('x'))
    await finished
    updater.reset()
    expect([updater.status.value, updater.error.value, updater.update.value, updater.downloadProgress.value]).toEqual([
      'idle',
      null,
      null,
      0,
    ])
  })
})
