import { onMounted, onUnmounted } from 'vue'
import { listen, type UnlistenFn } from '@/shell'

export type PayloadHandler = (payload: unknown) => void

/**
 * Subscribes the calling component's state holder to pushed events once the component is mounted,
 * one event after the other (each waits for the shell's confirmation of the previous one), and
 * drops the subscriptions when it is unmounted, also those that were still on their way.
 */
export function useShellListeners(handlers: ReadonlyArray<readonly [string, PayloadHandler]>): void {
  const unlisteners: UnlistenFn[] = []
  let unmounted = false

  onMounted(async () => {
    for (const [event, handler] of handlers) {
      if (unmounted) return
      let unlisten: UnlistenFn
      try {
        unlisten = await listen(event, (e) => handler(e.payload))
      } catch {
        // A refused subscription only means those events stay unseen; the rest still register.
        continue
      }
      if (unmounted) {
        unlisten().catch(() => {})
      } else {
        unlisteners.push(unlisten)
      }
    }
  })

  onUnmounted(() => {
    unmounted = true
    for (const unlisten of unlisteners.splice(0)) unlisten().catch(() => {})
  })
}
