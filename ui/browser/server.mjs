// A stand-in for the desktop shell's asset server: serves the built page from memory under the
// same lookup rules (unknown paths fall back to the index page) and sends the application's
// content security policy with every HTML response.
import { createServer } from 'node:http'
import { readdir, readFile } from 'node:fs/promises'
import { extname, join, relative, sep } from 'node:path'

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.jpg': 'image/jpeg',
}

/** The policy of the application, with the shell's script hashes appended to "script-src". */
export function contentSecurityPolicy(scriptHashes = []) {
  return [
    "default-src 'self'",
    "img-src 'self' https://ddragon.leagueoflegends.com data:",
    "style-src 'self' 'unsafe-inline'",
    ["script-src 'self' 'unsafe-inline'", ...scriptHashes].join(' '),
  ].join('; ')
}

async function loadTable(dir) {
  const table = new Map()
  async function walk(folder) {
    for (const entry of await readdir(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name)
      if (entry.isDirectory()) await walk(path)
      else table.set('/' + relative(dir, path).split(sep).join('/'), await readFile(path))
    }
  }
  await walk(dir)
  return table
}

function candidates(urlPath) {
  let path = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath
  try {
    path = decodeURIComponent(path)
  } catch {
    // Not valid percent-encoding: look the raw text up, which falls back to the page.
  }
  const parts = path.split(/[/\\]/).filter((p) => p !== '' && p !== '.')
  if (parts.length === 0) return ['/index.html']
  const key = '/' + parts.join('/')
  return [key, key + '.html', key + '/index.html', '/index.html']
}

/**
 * Starts serving `dir` on 127.0.0.1 at an ephemeral port. Resolves with its base URL, the log of
 * requested paths and a close function.
 */
export async function serveDist(dir, { scriptHashes = [] } = {}) {
  const table = await loadTable(dir)
  const policy = contentSecurityPolicy(scriptHashes)
  const requests = []
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    requests.push(path)
    const key = candidates(path).find((k) => table.has(k))
    if (!key) {
      res.writeHead(404).end()
      return
    }
    const headers = {
      'Content-Type': CONTENT_TYPES[extname(key)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    }
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy
    res.writeHead(200, headers).end(table.get(key))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
