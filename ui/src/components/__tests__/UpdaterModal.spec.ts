import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeShell, deferred } from '@/testing/fakeShell'
import UpdaterModal from '../UpdaterModal.vue'

let shell: FakeShell

beforeEach(() => {
  shell = new FakeShell().install()
})

afterEach(() => {
  delete window.__PULSARAN__
})

const OFFER = { rid: 1, version: '0.3.0', currentVersion: '0.2.2', date: null, body: null }

async function openDialog() {
  const modal = mount(UpdaterModal, { props: { currentVersion: '0.2.2' } })
  ;(modal.vm as unknown as { open: () => void }).open()
  await flushPromises()
  return modal
}

/** The texts of the dialog's content, one element after the other. */
const view = (modal: Awaited<ReturnType<typeof openDialog>>) =>
  Array.from(modal.find('.content').element.children)
    .map((child) => child.textContent!.replace(/\s+/g, ' ').trim())
    .filter(Boolean)
    .join(' ')
const action = (modal: Awaited<ReturnType<typeof openDialog>>) => modal.find('.content button')

describe('UpdaterModal', () => {
  it('is closed until opened, and then offers the check', async () => {
    const modal = mount(UpdaterModal, { props: { currentVersion: '0.2.2' } })
    expect(modal.find('[role="dialog"]').exists()).toBe(false)
    ;(modal.vm as unknown as { open: () => void }).open()
    await flushPromises()
    expect(modal.find('.heading').text()).toBe('Updates')
    expect(view(modal)).toBe('Current version: v0.2.2 Check for updates')
  })

  it('walks checking -> available -> downloading -> ready', async () => {
    const checked = deferred()
    const installed = deferred()
    let channel = 0
    shell.respond('plugin:updater|check', () => checked.promise)
    shell.respond('plugin:updater|download_and_install', (args) => {
      channel = args?.onEvent as number
      return installed.promise
    })
    const modal = await openDialog()
    await action(modal).trigger('click')
    expect(view(modal)).toBe('Checking for updates...')
    expect(modal.find('.spinner').exists()).toBe(true)
    checked.resolve(OFFER)
    await flushPromises()
    expect(view(modal)).toBe('Update available v0.2.2v0.3.0 Download & Install')
    expect(modal.find('.versions .new').text()).toBe('v0.3.0')
    await action(modal).trigger('click')
    shell.send(channel, { event: 'Started', data: { contentLength: 1000 } })
    shell.send(channel, { event: 'Progress', data: { chunkLength: 500 } })
    await flushPromises()
    expect(view(modal)).toBe('Downloading update...')
    expect(modal.find('.progress-fill').attributes('style')).toContain('width: 50%')
    shell.send(channel, { event: 'Progress', data: { chunkLength: 900 } })
    await flushPromises()
    expect(modal.find('.progress-fill').attributes('style')).toContain('width: 100%')
    installed.resolve(null)
    await flushPromises()
    expect(view(modal)).toBe('Update installed! Restart the app to apply changes. Restart now')
    await action(modal).trigger('click')
    expect(shell.commands().at(-1)).toBe('plugin:process|restart')
  })

  it('shows a failure and retries with a new check, not a new download', async () => {
    shell.respond('plugin:updater|check', () => OFFER)
    shell.fail('plugin:updater|download_and_install', 'signature verification failed')
    const modal = await openDialog()
    await action(modal).trigger('click')
    await flushPromises()
    await action(modal).trigger('click')
    await flushPromises()
    expect(view(modal)).toBe('Update failed signature verification failed Try again')
    expect(action(modal).classes('retry')).toBe(true)
    shell.clearCalls()
    await action(modal).trigger('click')
    await flushPromises()
    expect(shell.commands()).toEqual(['plugin:updater|check'])
  })

  it('returns to the first view when nothing newer exists', async () => {
    const modal = await openDialog()
    await action(modal).trigger('click')
    await flushPromises()
    expect(view(modal)).toBe('Current version: v0.2.2 Check for updates')
  })

  it('forgets a failure when closed, but keeps an offer', async () => {
    shell.fail('plugin:updater|check', 'offline')
    const modal = await openDialog()
    await action(modal).trigger('click')
    await flushPromises()
    expect(view(modal)).toContain('Update failed')
    await modal.find('.close').trigger('click')
    expect(modal.find('[role="dialog"]').exists()).toBe(false)
    ;(modal.vm as unknown as { open: () => void }).open()
    await flushPromises()
    expect(view(modal)).toBe('Current version: v0.2.2 Check for updates')

    shell.respond('plugin:updater|check', () => OFFER)
    await action(modal).trigger('click')
    await flushPromises()
    await modal.find('.overlay').trigger('click')
    ;(modal.vm as unknown as { open: () => void }).open()
    await flushPromises()
    expect(view(modal)).toContain('Update available')
  })

  it('closes on a click on the dimmed surroundings, not on the dialog box', async () => {
    const modal = await openDialog()
    await modal.find('.dialog').trigger('click')
    expect(modal.find('[role="dialog"]').exists()).toBe(true)
    await modal.find('.overlay').trigger('click')
    expect(modal.find('[role="dialog"]').exists()).toBe(false)
  })

  it('shows a failed restart instead of leaving the button dead', async () => {
    shell.respond('plugin:updater|check', () => OFFER)
    shell.fail('plugin:process|restart', 'Command plugin:process|restart not allowed by ACL')
    const modal = await openDialog()
    await action(modal).trigger('click')
    await flushPromises()
    await action(modal).trigger('click')
    await flushPromises()
    await action(modal).trigger('click')
    await flushPromises()
    expect(view(modal)).toBe('Update failed Command plugin:process|restart not allowed by ACL Try again')
  })
})
