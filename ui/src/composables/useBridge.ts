import { ref } from 'vue'
import { invoke } from '@/shell'
import type { BridgeEvent, DamageVibrationConfig } from '@/types'
import { useShellListeners } from './useShellListeners'

export function useBridge(onEvent: (event: BridgeEvent) => void) {
  const isRunning = ref(false)

  useShellListeners([
    [
      'bridge:event',
      (payload) => {
        const event = payload as BridgeEvent
        if (event.type === 'Started') isRunning.value = true
        else if (event.type === 'Stopped') isRunning.value = false
        onEvent(event)
      },
    ],
  ])

  async function start(): Promise<void> {
    if (isRunning.value) return
    await invoke('bridge_start')
    isRunning.value = true
  }

  async function stop(): Promise<void> {
    if (!isRunning.value) return
    await invoke('bridge_stop')
    isRunning.value = false
  }

  async function setConfig(config: DamageVibrationConfig): Promise<void> {
    await invoke('bridge_set_config', { config })
  }

  function getConfig(): Promise<DamageVibrationConfig> {
    return invoke<DamageVibrationConfig>('bridge_get_config')
  }

  return { isRunning, start, stop, setConfig, getConfig }
}
