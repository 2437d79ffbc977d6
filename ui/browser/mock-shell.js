// Injected into the page before any of its scripts run, in place of the desktop shell's
// bootstrap. Playwright serialises this function, so it must not close over anything.
export function installMockShell(scenario) {
  const calls = []
  const violations = []
  const subscribed = new Map()
  const local = new Map()
  const channels = new Map()
  // Commands told how to answer from the test: { value }, { error: text } or { pending: true };
  // calls left pending settle when the command is told something else.
  const outcomes = new Map()
  const held = new Map()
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

  function settle(cmd, outcome) {
    if (outcome.pending) {
      return new Promise((resolve) => {
        if (!held.has(cmd)) held.set(cmd, [])
        held.get(cmd).push(resolve)
      }).then((later) => settle(cmd, later))
    }
    if ('error' in outcome) return Promise.reject(new Error(outcome.error))
    return outcome.value
  }

  function tell(cmd, outcome) {
    outcomes.set(cmd, outcome)
    if (outcome.pending) return
    for (const resolve of held.get(cmd) ?? []) resolve(outcome)
    held.delete(cmd)
  }

  function answer(cmd, args) {
    const outcome = outcomes.get(cmd)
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
        // Unless told otherwise the download stays in flight, so the dialog keeps its progress.
        return settle(cmd, outcome ?? { pending: true })
      default:
        if (outcome) return settle(cmd, outcome)
        return cmd in answers ? answers[cmd] : null
    }
  }

  const shell = Object.freeze({
    invoke(cmd, args) {
      calls.push({ cmd, args: args ?? null })
      return new Promise((resolve) => setTimeout(resolve, 0)).then(() => answer(cmd, args))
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
    answer: tell,
    isSubscribed: (event) => (subscribed.get(event) ?? 0) > 0,
  }
}
