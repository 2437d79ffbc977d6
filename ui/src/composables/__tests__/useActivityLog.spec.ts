import { describe, expect, it } from 'vitest'
import { MAX_LOG_ENTRIES, useActivityLog } from '../useActivityLog'

describe('useActivityLog', () => {
  it('lists the newest entry first, numbering entries from 1', () => {
    const { logEntries, addLog } = useActivityLog()
    addLog('info', 'first')
    addLog('damage', 'second')
    expect(logEntries.value.map((e) => [e.id, e.type, e.message])).toEqual([
      [2, 'damage', 'second'],
      [1, 'info', 'first'],
    ])
    expect(logEntries.value[0]!.timestamp).toBeInstanceOf(Date)
  })

  it('drops the oldest entry when the 51st arrives', () => {
    const { logEntries, addLog } = useActivityLog()
    for (let i = 1; i <= MAX_LOG_ENTRIES + 1; i++) addLog('info', `line ${i}`)
    expect(MAX_LOG_ENTRIES).toBe(50)
    expect(logEntries.value).toHaveLength(50)
    expect(logEntries.value[0]!.message).toBe('line 51')
    expect(logEntries.value.at(-1)!.message).toBe('line 2')
    expect(logEntries.value[0]!.id).toBe(51)
  })

  it('empties on clearLogs and keeps counting ids afterwards', () => {
    const { logEntries, addLog, clearLogs } = useActivityLog()
    addLog('info', 'a')
    clearLogs()
    expect(logEntries.value).toEqual([])
    addLog('error', 'b')
    expect(logEntries.value[0]!.id).toBe(2)
  })
})
