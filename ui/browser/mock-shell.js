// Injected into the page before any of its scripts run, in place of the desktop shell's
// bootstrap. Playwright serialises this function, so it must not close over anything.
export function installMockShell(scenario) {
  const calls = []
  const violations = []
  const subscribed = new Map()
  const local = new Map()
  const channels = new Map()
  let nextChannel = 1

  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI })
  })

  const answers = {
    'plugin:app|version': '0.2.2',
    is_dev_mode: Boolean(scenario.devMode),
    'plugin:updater|check': scenario.update ?? null,
  }

  function emit(event, payload) {
    if (!subscribed.get(event)) return
    for (const fn of local.get(event) ?? []) fn(payload)
  }

  function send(channel, message) {
    channels.get(channel)?.(message)
  }

  function answer(cmd, args) {
    switch (cmd) {
      case 'plugin:event|listen':
        subscribed.set(args.event, (subscribed.get(args.event) ?? 0) + 1)
        return null
      case 'plugin:event|unlisten':
        subscribed.set(args.event, Math.max(0, (subscribed.get(args.event) ?? 0) - 1))
        return null
      case 'bridge_start':
        // The native bridge announces itself on its event channel as well.
        setTimeout(() => emit('bridge:event', { type: 'Started' }), 0)
        return null
      case 'plugin:updater|download_and_install':
        for (const message of scenario.downloadMessages ?? []) send(args.onEvent, message)
        // The download stays in flight, so the dialog keeps showing its progress.
        return new Promise(() => {})
      default:
        return cmd in answers ? answers[cmd] : null
    }
  }

  const shell = Object.freeze({
    invoke(cmd, args) {
      calls.push({ cmd, args: args ?? null })
      return new Promise((resolve) => setTimeout(() => resolve(answer(cmd, args)), 0))
    },
    on(event, fn) {
      if (!local.has(event)) local.set(event, new Set())
      const wrapped = (payload) => fn(payload)
      local.get(event).add(wrapped)
      return () => local.get(event).delete(wrapped)
    },
    channel(fn) {
      const id = nextChannel++
      channels.set(id, fn)
      return id
    },
    _emit: emit,
    _send: send,
  })
  Object.defineProperty(window, '__PULSARAN__', { value: shell, writable: false, configurable: false })

  window.__mockShell = {
    calls,
    violations,
    emit,
    isSubscribed: (event) => (subscribed.get(event) ?? 0) > 0,
  }
}
