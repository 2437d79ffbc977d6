// The shell's init script (src/shell/page/init.js) run against a stand-in of the web view's
// message handler: the bridge object the page uses and the link opener's click rule.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import vm from 'node:vm'

const source = readFileSync(process.env.PULSARAN_INIT_SCRIPT, 'utf8')

// Values made inside the script's realm carry that realm's prototypes; compare them as data.
const plain = (value) => JSON.parse(JSON.stringify(value))

function load(reply = () => Promise.resolve(null)) {
  const posted = []
  const clicks = []
  const deferred = []
  class Element {
    constructor(link) {
      this.link = link
    }
    closest(selector) {
      return selector === 'a' ? this.link : null
    }
  }
  const window = {
    webkit: {
      messageHandlers: {
        pulsaran: {
          postMessage(message) {
            posted.push(message)
            return reply(message)
          },
        },
      },
    },
    addEventListener(type, fn) {
      if (type === 'click') clicks.push(fn)
    },
  }
  const context = vm.createContext({ window, Element, URL, setTimeout: (fn) => deferred.push(fn) })
  vm.runInContext(source, context)
  const click = (link, init = {}) => {
    const event = {
      defaultPrevented: false,
      button: 0,
      altKey: false,
      metaKey: false,
      ctrlKey: false,
      shiftKey: false,
      target: new Element(link),
      ...init,
      preventDefault() {
        this.defaultPrevented = true
      },
    }
    for (const fn of clicks) fn(event)
    return event
  }
  return { window, context, shell: window.__PULSARAN__, posted, click, deferred }
}

test('the bridge object is frozen and installed once', () => {
  const { window, context, shell } = load()
  assert.ok(Object.isFrozen(shell))
  assert.deepEqual(plain(Object.keys(shell).sort()), ['_emit', '_send', 'channel', 'invoke', 'on'])
  assert.throws(() => vm.runInContext('"use strict"; window.__PULSARAN__ = {}', context))
  vm.runInContext(source, context)
  assert.equal(window.__PULSARAN__, shell)
})

test('invoke sends the command with its arguments and settles with the answer', async () => {
  const { shell, posted } = load((message) =>
    message.cmd === 'fails' ? Promise.reject('Lovense not connected') : Promise.resolve({ echo: message.args }),
  )
  assert.deepEqual(plain(await shell.invoke('bridge_get_config')), { echo: {} })
  assert.deepEqual(plain(await shell.invoke('lovense_vibrate', { intensity: 5 })), { echo: { intensity: 5 } })
  await assert.rejects(shell.invoke('fails'), { message: 'Lovense not connected' })
  assert.deepEqual(plain(posted[1]), { cmd: 'lovense_vibrate', args: { intensity: 5 } })
})

test('invoke answers null for an action and rejects when the message cannot be sent', async () => {
  const nothing = load(() => Promise.resolve(undefined))
  assert.equal(await nothing.shell.invoke('lovense_stop'), null)
  const broken = load(() => {
    throw new Error('handler gone')
  })
  await assert.rejects(broken.shell.invoke('x'), { message: 'handler gone' })
  const error = load(() => Promise.reject(new Error('Command plugin:process|exit not allowed by ACL')))
  await assert.rejects(error.shell.invoke('plugin:process|exit'), {
    message: 'Command plugin:process|exit not allowed by ACL',
  })
})

test('events reach every handler in order until removed; a throwing handler stops no other', () => {
  const { shell, deferred } = load()
  const seen = []
  const removeA = shell.on('lol:damage', (p) => seen.push(['a', p]))
  shell.on('lol:damage', () => {
    throw new Error('page bug')
  })
  shell.on('lol:damage', (p) => seen.push(['c', p]))
  shell._emit('lol:damage', 1)
  shell._emit('lol:gamestate', 2)
  removeA()
  removeA()
  shell._emit('lol:damage', 3)
  assert.deepEqual(seen, [['a', 1], ['c', 1], ['c', 3]])
  assert.equal(deferred.length, 2, 'the error is rethrown later, not swallowed')
  assert.throws(deferred[0], { message: 'page bug' })
})

test('channels get distinct ids and their messages', () => {
  const { shell } = load()
  const got = []
  const first = shell.channel((m) => got.push(['first', m]))
  const second = shell.channel((m) => got.push(['second', m]))
  assert.notEqual(first, second)
  shell._send(second, { event: 'Started', data: { contentLength: 10 } })
  shell._send(first, { event: 'Finished' })
  shell._send(999, { event: 'Finished' })
  assert.deepEqual(got, [
    ['second', { event: 'Started', data: { contentLength: 10 } }],
    ['first', { event: 'Finished' }],
  ])
})

test('links for a new window go to the link opener', async () => {
  const cases = [
    [{ href: 'https://github.com/x', target: '_blank' }, {}, 'https://github.com/x'],
    [{ href: 'mailto:a@b.c', target: '_blank' }, {}, 'mailto:a@b.c'],
    [{ href: 'http://example.com/', target: '' }, { ctrlKey: true }, 'http://example.com/'],
    [{ href: 'http://example.com/', target: '' }, { shiftKey: true }, 'http://example.com/'],
    [{ href: 'http://example.com/', target: '' }, {}, null],
    [{ href: 'file:///etc/passwd', target: '_blank' }, {}, null],
    [{ href: 'https://a.b/', target: '_blank' }, { button: 1 }, null],
    [{ href: 'https://a.b/', target: '_blank' }, { altKey: true }, null],
    [{ href: 'https://a.b/', target: '_blank' }, { metaKey: true }, null],
    [{ href: 'https://a.b/', target: '_blank' }, { defaultPrevented: true }, null],
    [{ href: '', target: '_blank' }, {}, null],
    [null, {}, null],
  ]
  for (const [link, init, opened] of cases) {
    const { posted, click } = load(() => Promise.reject('refused'))
    const event = click(link, init)
    if (opened) {
      assert.deepEqual(plain(posted), [{ cmd: 'plugin:opener|open_url', args: { url: opened } }], JSON.stringify(link))
      assert.ok(event.defaultPrevented)
    } else {
      assert.deepEqual(posted, [], JSON.stringify([link, init]))
    }
  }
  // A refused opening is not reported to the page as an unhandled rejection.
  await new Promise((resolve) => setImmediate(resolve))
})
