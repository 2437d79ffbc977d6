import type { PulsaranBootstrap } from '@/shell'

type Handler = (args: Record<string, unknown> | undefined) => unknown

export interface Call {
  cmd: string
  args: Record<string, unknown> | undefined
}

/**
 * Stands in for the native shell behind `window.__PULSARAN__`: records every call, answers from
 * per-command handlers (null when none is set), and pushes events only while the page listens,
 * as the real shell does.
 */
export class FakeShell implements PulsaranBootstrap {
  readonly calls: Call[] = []
  private readonly handlers = new Map<string, Handler>()
  private readonly local = new Map<string, Set<(payload: unknown) => void>>()
  private readonly subscribed = new Map<string, number>()
  private readonly channels = new Map<number, (message: unknown) => void>()
  private nextChannel = 1

  install(): this {
    window.__PULSARAN__ = this
    return this
  }

  on(event: string, fn: (payload: unknown) => void): () => void {
    let set = this.local.get(event)
    if (!set) this.local.set(event, (set = new Set()))
    const wrapped = (payload: unknown) => fn(payload)
    set.add(wrapped)
    return () => set.delete(wrapped)
  }

  /** Sets what a command answers; a thrown error or rejected promise becomes its rejection. */
  respond(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler)
    return this
  }

  fail(cmd: string, message: string): this {
    return this.respond(cmd, () => {
      throw new Error(message)
    })
  }

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args })
    if (cmd === 'plugin:event|listen') {
      const event = String(args?.event)
      this.subscribed.set(event, (this.subscribed.get(event) ?? 0) + 1)
    } else if (cmd === 'plugin:event|unlisten') {
      const event = String(args?.event)
      this.subscribed.set(event, Math.max(0, (this.subscribed.get(event) ?? 0) - 1))
    }
    const handler = this.handlers.get(cmd)
    return Promise.resolve().then(() => (handler ? handler(args) : null))
  }

  channel(fn: (message: unknown) => void): number {
    const id = this.nextChannel++
    this.channels.set(id, fn)
    return id
  }

  /** Pushes an event as native would; dropped while nobody subscribed to it. */
  emit(event: string, payload: unknown): void {
    if (!this.subscribed.get(event)) return
    for (const fn of this.local.get(event) ?? []) fn(payload)
  }

  send(channel: number, message: unknown): void {
    this.channels.get(channel)?.(message)
  }

  isSubscribed(event: string): boolean {
    return (this.subscribed.get(event) ?? 0) > 0
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd)
  }

  /** The program's own commands, without the event subscriptions. */
  programCommands(): string[] {
    return this.commands().filter((c) => !c.startsWith('plugin:event|'))
  }

  clearCalls(): void {
    this.calls.length = 0
  }
}

/** A promise whose settling the test controls. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
