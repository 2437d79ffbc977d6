import { invoke } from './bootstrap'

const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:'])

/** Hands an address to the system's default handler; the shell refuses schemes outside its scope. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

/**
 * Sends links that would open a new window to the system browser, since the web view itself never
 * leaves the page's origin. A click some other handler already took care of is left alone, so
 * this can sit beside the shell's own copy of the same rule without opening a link twice.
 */
export function installLinkOpener(target: Window = window): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return
    const link = event.target instanceof Element ? event.target.closest('a') : null
    if (!(link instanceof HTMLAnchorElement) || !link.href) return
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return
    let url: URL
    try {
      url = new URL(link.href)
    } catch {
      return
    }
    if (!OPENABLE_SCHEMES.has(url.protocol)) return
    event.preventDefault()
    // The opener reports no refusal to the page, and a link has nobody to tell.
    openUrl(url.href).catch(() => {})
  }
  target.addEventListener('click', onClick)
  return () => target.removeEventListener('click', onClick)
}
