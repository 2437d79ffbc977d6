// Injected by the shell at document start, top frame only: the page's one way to the native side
// (window.__PULSARAN__) and the link opener's click rule. The build records this file's SHA-256
// in the page's content security policy, so the shell must inject exactly these bytes.
(function () {
  'use strict';
  if (window.__PULSARAN__) return;
  const port = window.webkit.messageHandlers.pulsaran;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  // The page reads `message`; whatever native rejects with becomes an Error that has it.
  function asError(reason) {
    if (reason instanceof Error) return reason;
    if (reason !== null && typeof reason === 'object' && typeof reason.message === 'string') {
      return new Error(reason.message);
    }
    return new Error(typeof reason === 'string' ? reason : String(reason));
  }

  // Arguments travel as JSON. WebKit cannot clone some objects the page may hold (a framework's
  // reactive proxy, for one) and then never settles the call, so they go over as plain data.
  function plain(args) {
    return args === undefined ? {} : JSON.parse(JSON.stringify(args));
  }

  function invoke(cmd, args) {
    let sent;
    try {
      sent = port.postMessage({ cmd: String(cmd), args: plain(args) });
    } catch (error) {
      return Promise.reject(asError(error));
    }
    // Native answers every call exactly once: a value, or an error whose message is its text.
    return Promise.resolve(sent).then(
      (value) => (value === undefined ? null : value),
      (reason) => {
        throw asError(reason);
      },
    );
  }

  function on(event, fn) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { fn };
    set.add(entry);
    return function remove() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    };
  }

  function channel(fn) {
    const id = nextChannel++;
    channels.set(id, fn);
    return id;
  }

  // A handler that throws must not keep the others, or later events, from running.
  function deliver(fn, value) {
    try {
      fn(value);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }

  function _emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) deliver(entry.fn, payload);
  }

  function _send(id, message) {
    const fn = channels.get(id);
    if (fn) deliver(fn, message);
  }

  Object.defineProperty(window, '__PULSARAN__', {
    value: Object.freeze({ invoke, on, channel, _emit, _send }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // The web view never leaves the page's origin: a link meant for a new window (or clicked with
  // Ctrl or Shift) goes to the system's default handler instead.
  const openable = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (!openable.has(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
