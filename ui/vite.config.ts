import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The native side embeds dist/ under these exact keys (and records a hash of the page for its
// content security policy), so the names must not follow the content.
const SCRIPT_FILE = 'assets/index-BkEWD3g3.js'
const STYLE_FILE = 'assets/index-DZ7hQiB-.css'

// Fails the build when the bundle grows a file the embedded table would not know about, such as a
// lazily loaded chunk or an imported image.
function pinnedOutput(): Plugin {
  return {
    name: 'pulsaran-pinned-output',
    apply: 'build',
    // Runs after every plugin has added its files (the style sheet and the page come late).
    writeBundle(_options, bundle) {
      const emitted = Object.keys(bundle).sort()
      const expected = ['index.html', SCRIPT_FILE, STYLE_FILE].sort()
      if (emitted.join('\n') !== expected.join('\n')) {
        this.error(`unexpected build output: ${emitted.join(', ')} (want ${expected.join(', ')})`)
      }
    },
  }
}

export default defineConfig({
  plugins: [vue(), pinnedOutput()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: SCRIPT_FILE,
        assetFileNames: STYLE_FILE,
        codeSplitting: false,
      },
    },
  },
})
