// The native shell injects this object at document start; it is the page's only way out.
export interface PulsaranBootstrap {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  on(event: string, fn: (payload: unknown) => void): () => void
  channel(fn: (message: unknown) => void): number
}

declare global {
  interface Window {
    __PULSARAN__?: PulsaranBootstrap
  }
}

export function bootstrap(): PulsaranBootstrap {
  const shell = window.__PULSARAN__
  if (!shell) {
    throw new Error('The desktop shell is not available')
  }
  return shell
}

/**
 * Calls a program command or a shell facility by name. Resolves with its JSON result; rejects
 * with an Error whose message is the command's error text.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bootstrap().invoke(cmd, args) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}
