// Geometry of the window, measured inside the page. Playwright serialises these functions, so
// they must not close over anything.

/** Puts every scroll area back at its start, as the user would find a freshly drawn window. */
export function scrollAllToStart() {
  for (const el of document.querySelectorAll('*')) {
    if (el.scrollTop !== 0) el.scrollTop = 0
    if (el.scrollLeft !== 0) el.scrollLeft = 0
  }
}

/**
 * Measures the window as drawn: the scroll areas whose content overflows them (by the names in
 * `areas`, a map from selector to name; any other overflowing scroll area is reported by its
 * class), faults of the frame and the cards, how much of the activity log shows, and the controls
 * that stay off screen or covered even after the user scrolls to them.
 */
export function inspectLayout(areas) {
  const SLACK = 0.5
  const win = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }
  const box = (el) => el.getBoundingClientRect()
  const inside = (a, b) =>
    a.left >= b.left - SLACK && a.right <= b.right + SLACK && a.top >= b.top - SLACK && a.bottom <= b.bottom + SLACK
  const across = (a, b) => a.left >= b.left - SLACK && a.right <= b.right + SLACK
  const show = (r) => `[${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}]`
  const scrollable = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY)
  const overflows = (el) => el.scrollHeight > el.clientHeight + 1
  const problems = []

  const named = new Map()
  for (const [selector, name] of Object.entries(areas)) {
    for (const el of document.querySelectorAll(selector)) named.set(el, name)
  }
  const overflowing = []
  for (const el of document.querySelectorAll('*')) {
    if (!scrollable(el) || !overflows(el)) continue
    overflowing.push(named.get(el) ?? `.${[...el.classList].join('.')}`)
  }

  // The frame: the rounded root fills the window and hides nothing; the columns stay in it.
  const app = document.querySelector('.app')
  const main = document.querySelector('main')
  if (!inside(win, box(app)) || !inside(box(app), win)) problems.push(`the frame ${show(box(app))} is not the window`)
  for (const [el, name] of [[app, 'the frame'], [main, 'the column area']]) {
    if (overflows(el)) problems.push(`${name} cuts off ${el.scrollHeight - el.clientHeight} px of its content`)
  }
  const columns = [...main.children]
  columns.forEach((column, i) => {
    const label = named.get(column) ?? `column ${i + 1}`
    if (!inside(box(column), box(main)) || !inside(box(column), win)) {
      problems.push(`${label} ${show(box(column))} leaves the window`)
    }
    if (column.scrollWidth > column.clientWidth + 1) problems.push(`${label} overflows sideways`)
    // A card may reach below a column that scrolls; the column shows it when scrolled.
    const fits = overflows(column) ? across : inside
    for (const card of column.children) {
      if (!fits(box(card), box(column))) {
        problems.push(`a card of ${label} ${show(box(card))} is not inside it ${show(box(column))}`)
      }
    }
  })

  let logVisible = null
  const log = document.querySelector('.activity-log')
  if (log) {
    const clip = [box(log), win, box(log.parentElement)]
    const top = Math.max(...clip.map((r) => r.top))
    const bottom = Math.min(...clip.map((r) => r.bottom))
    logVisible = Math.max(0, bottom - top)
  }

  // Every control the user can see must be reachable: on screen, not covered, once its scroll
  // areas are scrolled to it. Scrolling an area that hides its overflow does not count, as the
  // user cannot do that. An open dialog covers the rest of the page.
  const scope = document.querySelector('.overlay') ?? app
  const unreachable = []
  for (const control of scope.querySelectorAll('button, input')) {
    if (!control.checkVisibility() || box(control).width === 0) continue
    const label = control.getAttribute('aria-label') || control.textContent.trim() || control.className
    control.scrollIntoView({ block: 'nearest', inline: 'nearest' })
    const r = box(control)
    const scrolled = [...document.querySelectorAll('*')].filter((el) => el.scrollTop !== 0 || el.scrollLeft !== 0)
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
    if (scrolled.some((el) => el === document.scrollingElement || !scrollable(el))) {
      unreachable.push(`${label} (only by scrolling what the user cannot scroll)`)
    } else if (!inside(r, win)) {
      unreachable.push(`${label} ${show(r)} (off screen)`)
    } else if (!control.contains(hit)) {
      unreachable.push(`${label} (covered by ${hit ? hit.tagName.toLowerCase() + '.' + hit.getAttribute('class') : 'nothing'})`)
    }
    for (const el of scrolled) el.scrollTop = el.scrollLeft = 0
  }

  return { overflowing, problems, logVisible, unreachable }
}
