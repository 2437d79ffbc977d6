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
  // Any overflow at all, even a pixel, gives a scroll area its scroll bar.
  const overflows = (el) => el.scrollHeight > el.clientHeight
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

  // Text must not be cut off or spill sideways: each piece of text in the cards (and in an open
  // dialog) lies within its own box, within the nearest box around it that the user sees drawn
  // (a border or a background), and within every box around it that hides its overflow. Only
  // text is looked at, so the decorative layers (the scanner's rings and particles, the glows),
  // which are meant to reach past their boxes, raise no false alarm. Text hidden from assistive
  // technology is decoration too: the Advanced row's chevron turns, and the box of a turned glyph
  // is no longer where it is drawn.
  const sideways = []
  const clips = (el) => getComputedStyle(el).overflowX !== 'visible'
  const drawn = (el) => {
    const style = getComputedStyle(el)
    return (
      parseFloat(style.borderLeftWidth) > 0 ||
      parseFloat(style.borderRightWidth) > 0 ||
      style.backgroundImage !== 'none' ||
      !/^(transparent|rgba\(.*, 0\))$/.test(style.backgroundColor)
    )
  }
  // The area inside the border, where text may go.
  const innerAcross = (el) => {
    const left = box(el).left + el.clientLeft
    return { left, right: left + el.clientWidth }
  }
  const within = (r, area) => r.left >= area.left - SLACK && r.right <= area.right + SLACK
  const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`
  const cards = [...main.querySelectorAll(':scope > .column > *'), ...document.querySelectorAll('.overlay .dialog')]
  for (const card of cards) {
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT)
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const holder = text.parentElement
      if (!text.data.trim() || holder.closest('[aria-hidden="true"]')) continue
      if (!holder.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue
      const range = document.createRange()
      range.selectNodeContents(text)
      const r = range.getBoundingClientRect()
      if (r.width === 0) continue
      const what = `"${text.data.trim().slice(0, 24)}"`
      let own = holder
      while (getComputedStyle(own).display === 'inline') own = own.parentElement
      if (!within(r, innerAcross(own))) sideways.push(`${what} is wider than its box ${describe(own)}`)
      let frame = null
      for (let el = own; el !== document.body; el = el.parentElement) {
        if (clips(el) && !within(r, innerAcross(el))) sideways.push(`${what} is cut off by ${describe(el)}`)
        if (!frame && drawn(el)) {
          frame = el
          if (!within(r, innerAcross(el))) sideways.push(`${what} spills out of ${describe(el)}`)
        }
      }
    }
  }

  // What sits right above a button in a card or dialog, and how far above it: the box before the
  // button, less its bottom padding when it draws no box of its own, since that padding shows as
  // space. A box beside the button, as in a row, is not above it.
  const aboveButtons = []
  for (const card of cards) {
    for (const button of card.querySelectorAll('button')) {
      const above = button.previousElementSibling
      if (!above || !button.checkVisibility() || !above.checkVisibility()) continue
      const b = box(button)
      const a = box(above)
      if (a.right <= b.left || a.left >= b.right || a.top >= b.top) continue
      const padding = drawn(above) ? 0 : parseFloat(getComputedStyle(above).paddingBottom)
      aboveButtons.push({ button: describe(button), above: describe(above), gap: b.top - (a.bottom - padding) })
    }
  }

  return { overflowing, problems, logVisible, unreachable, sideways, aboveButtons }
}
