import { describe, expect, it } from 'vitest'
import { formatClock, formatGameMode, roundHalfUp } from '../format'

describe('formatGameMode', () => {
  it.each([
    ['CLASSIC', 'Classic'],
    ['ARAM', 'ARAM'],
    ['URF', 'URF'],
    ['ONEFORALL', 'One for All'],
    ['PRACTICETOOL', 'Practice Tool'],
    ['TUTORIAL', 'Tutorial'],
    ['CHERRY', 'CHERRY'],
    ['constructor', 'constructor'],
    ['', ''],
    [null, ''],
  ])('%s shows as "%s"', (mode, shown) => {
    expect(formatGameMode(mode)).toBe(shown)
  })
})

describe('roundHalfUp', () => {
  it.each([
    [12.5, 13],
    [12.49, 12],
    [1234.5, 1235],
    [2000.4, 2000],
    [0, 0],
  ])('%s -> %s', (value, rounded) => {
    expect(roundHalfUp(value)).toBe(rounded)
  })
})

describe('formatClock', () => {
  it('writes hours, minutes and seconds as two digits on the 24-hour clock', () => {
    expect(formatClock(new Date(2024, 0, 1, 7, 5, 9))).toBe('07:05:09')
    expect(formatClock(new Date(2024, 0, 1, 23, 59, 0))).toBe('23:59:00')
  })
})
