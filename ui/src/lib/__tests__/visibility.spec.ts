import { afterEach, describe, expect, it } from 'vitest'
import { PAGE_HIDDEN_CLASS, pauseAnimationsWhileHidden } from '../visibility'

let state: DocumentVisibilityState = 'visible'
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })

function become(next: DocumentVisibilityState) {
  state = next
  document.dispatchEvent(new Event('visibilitychange'))
}

const marked = () => document.documentElement.classList.contains(PAGE_HIDDEN_CLASS)

describe('pauseAnimationsWhileHidden', () => {
  let stop: (() => void) | undefined

  afterEach(() => {
    stop?.()
    state = 'visible'
  })

  it('marks the root exactly while the page is hidden, from the state it starts in', () => {
    state = 'hidden'
    stop = pauseAnimationsWhileHidden()
    expect(marked()).toBe(true)
    become('visible')
    expect(marked()).toBe(false)
    become('hidden')
    expect(marked()).toBe(true)
  })

  it('lets go of the root when stopped', () => {
    stop = pauseAnimationsWhileHidden()
    become('hidden')
    stop()
    expect(marked()).toBe(false)
    become('hidden')
    expect(marked()).toBe(false)
  })
})
