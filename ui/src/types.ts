// The JSON records the native side sends and accepts, as the page sees them.

export interface GameState {
  inGame: boolean
  summonerName: string | null
  championName: string | null
  championIconUrl: string | null
  level: number | null
  currentHealth: number | null
  maxHealth: number | null
  healthPercentage: number | null
  gameMode: string | null
  gameTime: number | null
  mapName: string | null
}

export interface DamageEvent {
  damageAmount: number
  damagePercentage: number
  previousHealth: number
  currentHealth: number
  maxHealth: number
  timestamp: number
}

export interface Toy {
  id: string
  name: string
  toyType: string | null
  nickname: string | null
  connected: boolean | null
  battery: number | null
}

export interface DamageVibrationConfig {
  min_intensity: number
  max_intensity: number
  vibration_duration_sec: number
  burst_window_ms: number
  min_damage_threshold: number
  max_damage_threshold: number
}

export type BridgeEvent =
  | { type: 'Started' }
  | { type: 'Stopped' }
  | {
      type: 'DamageProcessed'
      data: { hit_damage_pct: number; accumulated_damage_pct: number; intensity: number | null }
    }
  | { type: 'VibrationSent'; data: { intensity: number; duration_sec: number } }
  | { type: 'Error'; data: { message: string } }

export type LogType = 'info' | 'error' | 'damage' | 'vibration'

export interface LogEntry {
  id: number
  type: LogType
  message: string
  timestamp: Date
}

export type LovenseStatus = 'disconnected' | 'connecting' | 'waiting' | 'connected'

export function emptyGameState(): GameState {
  return {
    inGame: false,
    summonerName: null,
    championName: null,
    championIconUrl: null,
    level: null,
    currentHealth: null,
    maxHealth: null,
    healthPercentage: null,
    gameMode: null,
    gameTime: null,
    mapName: null,
  }
}

export function defaultConfig(): DamageVibrationConfig {
  return {
    min_intensity: 3,
    max_intensity: 20,
    vibration_duration_sec: 1,
    burst_window_ms: 2000,
    min_damage_threshold: 2,
    max_damage_threshold: 50,
  }
}
