import { bootstrap, invoke } from './bootstrap'

export interface ShellEvent<T> {
  event: string
  payload: T
}

export type UnlistenFn = () => Promise<void>

/**
 * Subscribes to a pushed event. The local handler is in place before the shell is asked, so
 * nothing the shell sends after confirming can slip past; a refused subscription leaves nothing
 * behind.
 */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const remove = bootstrap().on(event, (payload) => handler({ event, payload: payload as T }))
  try {
    await invoke('plugin:event|listen', { event })
  } catch (error) {
    remove()
    throw error
  }
  let active = true
  return async () => {
    if (!active) return
    active = false
    remove()
    await invoke('plugin:event|unlisten', { event })
  }
}
