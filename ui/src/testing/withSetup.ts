import { createApp, defineComponent, h } from 'vue'

/**
 * Runs a state holder inside a mounted component, so its mount and unmount hooks fire as they do
 * under App. Returns its result and the unmount.
 */
export function withSetup<T>(setup: () => T): { result: T; unmount: () => void } {
  let result!: T
  const app = createApp(
    defineComponent({
      setup() {
        result = setup()
        return () => h('div')
      },
    }),
  )
  app.mount(document.createElement('div'))
  return { result, unmount: () => app.unmount() }
}
