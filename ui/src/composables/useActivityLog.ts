import { computed, shallowRef } from 'vue'
import type { LogEntry, LogType } from '@/types'

export const MAX_LOG_ENTRIES = 50

export function useActivityLog() {
  // Oldest first, so dropping the oldest is a shift and the view reverses.
  const entries = shallowRef<readonly LogEntry[]>([])
  let nextId = 1

  const logEntries = computed(() => entries.value.slice().reverse())

  function addLog(type: LogType, message: string): void {
    const entry: LogEntry = { id: nextId++, type, message, timestamp: new Date() }
    const kept = entries.value.length >= MAX_LOG_ENTRIES ? entries.value.slice(1) : entries.value.slice()
    kept.push(entry)
    entries.value = kept
  }

  function clearLogs(): void {
    entries.value = []
  }

  return { logEntries, addLog, clearLogs }
}
