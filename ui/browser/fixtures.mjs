// Test data for the browser suite: images as data URLs, the only foreign images the policy admits.

const svgDataUrl = (svg) => `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`

/** A QR-like picture: three finder squares and a fixed scatter of modules. */
export function qrDataUrl() {
  const size = 25
  const cells = []
  const finder = (x, y) => {
    cells.push(`<rect x="${x}" y="${y}" width="7" height="7"/>`)
    cells.push(`<rect x="${x + 1}" y="${y + 1}" width="5" height="5" fill="#fff"/>`)
    cells.push(`<rect x="${x + 2}" y="${y + 2}" width="3" height="3"/>`)
  }
  finder(0, 0)
  finder(size - 7, 0)
  finder(0, size - 7)
  let seed = 20240501
  const inFinder = (x, y) => (x < 8 && y < 8) || (x >= size - 8 && y < 8) || (x < 8 && y >= size - 8)
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      seed = (seed * 1103515245 + 12345) % 2147483648
      if (!inFinder(x, y) && seed % 100 < 47) cells.push(`<rect x="${x}" y="${y}" width="1" height="1"/>`)
    }
  }
  return svgDataUrl(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges">` +
      `<rect width="${size}" height="${size}" fill="#fff"/><g fill="#000">${cells.join('')}</g></svg>`,
  )
}

/** A stand-in champion portrait. */
export function championDataUrl() {
  return svgDataUrl(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120">
  <defs>
    <radialGradient id="bg" cx="50%" cy="35%" r="75%">
      <stop offset="0" stop-color="#7b3fa8"/><stop offset="1" stop-color="#1b1030"/>
    </radialGradient>
  </defs>
  <rect width="120" height="120" fill="url(#bg)"/>
  <path d="M30 22 44 52 H76 L90 22 80 58 H40Z" fill="#f3d9e8"/>
  <circle cx="60" cy="62" r="24" fill="#f6e3d4"/>
  <path d="M34 60 Q60 20 86 60 Q78 44 60 42 Q42 44 34 60Z" fill="#2b1b3d"/>
  <circle cx="51" cy="64" r="3" fill="#c21a74"/><circle cx="69" cy="64" r="3" fill="#c21a74"/>
  <path d="M40 120 Q60 88 80 120Z" fill="#c21a74"/>
</svg>`)
}
