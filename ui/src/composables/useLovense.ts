import { computed, ref, shallowRef } from 'vue'
import { invoke } from '@/shell'
import { errorText } from '@/lib/errors'
import type { LovenseStatus, Toy } from '@/types'
import { useShellListeners } from './useShellListeners'

/** The page's name for a native connection status. */
export function mapStatus(status: unknown): LovenseStatus {
  switch (status) {
    case 'Connected':
      return 'connected'
    case 'WaitingForQrScan':
      return 'waiting'
    case 'Connecting':
      return 'connecting'
    default:
      return 'disconnected'
  }
}

export function useLovense(onStatusChange: (status: LovenseStatus) => void) {
  const status = ref<LovenseStatus>('disconnected')
  const qrCode = ref<string | null>(null)
  const toys = shallowRef<Toy[]>([])
  const error = ref<string | null>(null)

  const isConnected = computed(() => status.value === 'connected')
  const isWaiting = computed(() => status.value === 'waiting')
  const isConnecting = computed(() => status.value === 'connecting')

  useShellListeners([
    [
      'lovense:status',
      (payload) => {
        const next = mapStatus(payload)
        if (next === status.value) return
        status.value = next
        onStatusChange(next)
      },
    ],
    ['lovense:qrcode', (payload) => (qrCode.value = payload as string)],
    ['lovense:devices', (payload) => (toys.value = payload as Toy[])],
    ['lovense:error', (payload) => (error.value = payload as string)],
  ])

  /** Connects, or disconnects when a connection is already up or waiting for its QR scan. */
  async function connect(): Promise<void> {
    if (isConnected.value || isWaiting.value) {
      return disconnect()
    }
    status.value = 'connecting'
    error.value = null
    try {
      await invoke('lovense_connect')
    } catch (e) {
      status.value = 'disconnected'
      error.value = errorText(e)
      throw e
    }
    // Success sets nothing: the status follows the "lovense:status" events.
  }

  async function disconnect(): Promise<void> {
    await invoke('lovense_disconnect')
    status.value = 'disconnected'
    qrCode.value = null
    toys.value = []
    error.value = null
  }

  async function vibrate(intensity: number, durationSec: number): Promise<void> {
    if (!isConnected.value) throw new Error('Not connected')
    await invoke('lovense_vibrate', { intensity, durationSec })
  }

  async function stop(): Promise<void> {
    if (isConnected.value) await invoke('lovense_stop')
  }

  return {
    status,
    qrCode,
    toys,
    error,
    isConnected,
    isWaiting,
    isConnecting,
    connect,
    disconnect,
    vibrate,
    stop,
  }
}
