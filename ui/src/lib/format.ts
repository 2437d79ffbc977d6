/** Nearest integer, halves up (12.5 -> 13). */
export function roundHalfUp(value: number): number {
  // Math.round already breaks ties towards +infinity; the name says which rounding is meant.
  return Math.round(value)
}

/** Local time of day on the 24-hour clock, "HH:MM:SS". */
export function formatClock(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

const GAME_MODE_NAMES: Readonly<Record<string, string>> = {
  CLASSIC: 'Classic',
  ARAM: 'ARAM',
  URF: 'URF',
  ONEFORALL: 'One for All',
  PRACTICETOOL: 'Practice Tool',
  TUTORIAL: 'Tutorial',
}

/** Display name of a game mode; unknown modes show as the game reports them. */
export function formatGameMode(mode: string | null | undefined): string {
  if (!mode) return ''
  return Object.hasOwn(GAME_MODE_NAMES, mode) ? GAME_MODE_NAMES[mode]! : mode
}
