import { computed, ref, shallowRef } from 'vue'
import { check, relaunch, type DownloadEvent, type Update } from '@/shell'
import { errorText } from '@/lib/errors'

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error'

export function useUpdater() {
  const status = ref<UpdaterStatus>('idle')
  const error = ref<string | null>(null)
  const update = shallowRef<Update | null>(null)
  const downloadProgress = ref(0)

  const isUpdateAvailable = computed(() => status.value === 'available')
  const isDownloading = computed(() => status.value === 'downloading')
  const isReady = computed(() => status.value === 'ready')
  const newVersion = computed(() => update.value?.version ?? null)

  /** Resolves true when the feed offers a newer version. */
  async function checkForUpdates(): Promise<boolean> {
    status.value = 'checking'
    error.value = null
    try {
      const found = await check()
      if (found) {
        update.value = found
        status.value = 'available'
        return true
      }
      status.value = 'idle'
      return false
    } catch (e) {
      status.value = 'error'
      error.value = errorText(e)
      return false
    }
  }

  async function downloadAndInstall(): Promise<void> {
    const pending = update.value
    if (!pending) {
      error.value = 'No update available'
      return
    }
    status.value = 'downloading'
    downloadProgress.value = 0
    // Without an announced length the bar cannot move until the download has finished.
    let total: number | null = null
    let downloaded = 0
    const onProgress = (event: DownloadEvent) => {
      switch (event.event) {
        case 'Started':
          if (event.data.contentLength != null) {
            total = event.data.contentLength
            downloaded = 0
            downloadProgress.value = 0
          }
          break
        case 'Progress':
          downloaded += event.data.chunkLength
          if (total) downloadProgress.value = (downloaded * 100) / total
          break
        case 'Finished':
          downloadProgress.value = 100
          break
      }
    }
    try {
      await pending.downloadAndInstall(onProgress)
      status.value = 'ready'
    } catch (e) {
      status.value = 'error'
      error.value = errorText(e)
    }
  }

  async function restartApp(): Promise<void> {
    // A restart that works never returns; one that fails must not leave the button dead.
    try {
      await relaunch()
    } catch (e) {
      status.value = 'error'
      error.value = errorText(e)
    }
  }

  function reset(): void {
    status.value = 'idle'
    error.value = null
    update.value = null
    downloadProgress.value = 0
  }

  return {
    status,
    error,
    update,
    downloadProgress,
    isUpdateAvailable,
    isDownloading,
    isReady,
    newVersion,
    checkForUpdates,
    downloadAndInstall,
    restartApp,
    reset,
  }
}
