/** Set on the root element while the page cannot be seen; the theme pauses every animation under it. */
export const PAGE_HIDDEN_CLASS = 'page-hidden'

/**
 * Keeps {@link PAGE_HIDDEN_CLASS} on the document's root element exactly while the document is
 * hidden. Returns a function that stops following the visibility and removes the class.
 */
export function pauseAnimationsWhileHidden(doc: Document = document): () => void {
  const root = doc.documentElement
  const follow = () => root.classList.toggle(PAGE_HIDDEN_CLASS, doc.visibilityState === 'hidden')
  follow()
  doc.addEventListener('visibilitychange', follow)
  return () => {
    doc.removeEventListener('visibilitychange', follow)
    root.classList.remove(PAGE_HIDDEN_CLASS)
  }
}
