// Runs the browser suite against dist/, building it first when it is missing or older than its
// sources. Exits with the suite's status.
import { spawnSync } from 'node:child_process'
import { existsSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const UI = fileURLToPath(new URL('..', import.meta.url))
const DIST = join(UI, '..', 'dist')
const OUTPUTS = ['index.html', 'assets/index-BkEWD3g3.js', 'assets/index-DZ7hQiB-.css', 'pulsaran_logo.jpg']
const INPUTS = ['src', 'public', 'index.html', 'vite.config.ts', 'package-lock.json', 'tsconfig.app.json']

function newestMtime(path) {
  if (!existsSync(path)) return 0
  const stat = statSync(path)
  if (!stat.isDirectory()) return stat.mtimeMs
  return Math.max(0, ...readdirSync(path).map((name) => newestMtime(join(path, name))))
}

function run(command, args) {
  const result = spawnSync(command, args, { cwd: UI, stdio: 'inherit' })
  return result.status ?? 1
}

const oldestOutput = Math.min(...OUTPUTS.map((f) => (existsSync(join(DIST, f)) ? statSync(join(DIST, f)).mtimeMs : 0)))
const newestInput = Math.max(...INPUTS.map((f) => newestMtime(join(UI, f))))
if (oldestOutput === 0 || newestInput > oldestOutput) {
  console.log('dist/ is missing or stale: building it first')
  const status = run('npm', ['run', '--silent', 'build'])
  if (status !== 0) process.exit(status)
}

process.exit(run(process.execPath, ['--test', '--test-reporter=spec', 'browser/ui.test.mjs']))
