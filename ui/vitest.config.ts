import { fileURLToPath } from 'node:url'
import { configDefaults, defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      environmentOptions: {
        // Unit tests never leave the process: a clicked link must not make happy-dom fetch it.
        happyDOM: {
          settings: {
            navigation: {
              disableMainFrameNavigation: true,
              disableChildFrameNavigation: true,
              disableChildPageNavigation: true,
            },
          },
        },
      },
      include: ['src/**/__tests__/*.spec.ts'],
      exclude: [...configDefaults.exclude, 'browser/**'],
      root: fileURLToPath(new URL('./', import.meta.url)),
    },
  }),
)
