import type { DamageVibrationConfig } from '@/types'
import { roundHalfUp } from './format'

/**
 * One slider of the settings panel: how it shows the configuration and which fields it writes.
 * The intensities are levels 0..20 on the toy but percentages on screen.
 */
export interface SliderDefinition {
  label: string
  min: number
  max: number
  step: number
  unit: string
  hint: string
  shown: (config: DamageVibrationConfig) => number
  write: (value: number) => Partial<DamageVibrationConfig>
}

const MAX_LEVEL = 20

const levelToPercent = (level: number) => roundHalfUp((level * 100) / MAX_LEVEL)
const percentToLevel = (percent: number) => roundHalfUp((percent * MAX_LEVEL) / 100)

export const INTENSITY: SliderDefinition = {
  label: 'Intensity',
  min: 10,
  max: 100,
  step: 5,
  unit: '%',
  hint: 'Maximum vibration strength. Higher = stronger feedback when taking damage.',
  shown: (c) => levelToPercent(c.max_intensity),
  write: (v) => {
    const max = percentToLevel(v)
    // The floor keeps light hits noticeable; 15 % of the ceiling, never below level 1.
    return { max_intensity: max, min_intensity: Math.max(1, roundHalfUp((max * 15) / 100)) }
  },
}

export const DURATION: SliderDefinition = {
  label: 'Duration',
  min: 500,
  max: 3000,
  step: 250,
  unit: 'ms',
  hint: 'How long each vibration lasts after taking damage.',
  shown: (c) => c.vibration_duration_sec * 1000,
  // The toy takes whole seconds, so the slider snaps back to the second it was rounded to.
  write: (v) => ({ vibration_duration_sec: Math.max(1, roundHalfUp(v / 1000)) }),
}

export const MIN_INTENSITY: SliderDefinition = {
  label: 'Min intensity',
  min: 5,
  max: 50,
  step: 5,
  unit: '%',
  hint: 'Minimum vibration strength for small damage. Prevents weak hits from being unnoticeable.',
  shown: (c) => levelToPercent(c.min_intensity),
  write: (v) => ({ min_intensity: percentToLevel(v) }),
}

export const MIN_DAMAGE: SliderDefinition = {
  label: 'Min damage to trigger',
  min: 1,
  max: 15,
  step: 1,
  unit: '%',
  hint: 'Ignore damage below this % of your max health. Filters out tiny poke damage.',
  shown: (c) => c.min_damage_threshold,
  write: (v) => ({ min_damage_threshold: v }),
}

export const MAX_DAMAGE: SliderDefinition = {
  label: 'Damage for max intensity',
  min: 20,
  max: 80,
  step: 5,
  unit: '%',
  hint: 'Damage % that triggers maximum intensity. Lower = reach max faster.',
  shown: (c) => c.max_damage_threshold,
  write: (v) => ({ max_damage_threshold: v }),
}

export const BURST_WINDOW: SliderDefinition = {
  label: 'Burst window',
  min: 500,
  max: 4000,
  step: 250,
  unit: 'ms',
  hint: 'Time window to accumulate damage. Multiple hits in this window combine into one stronger vibration.',
  shown: (c) => c.burst_window_ms,
  write: (v) => ({ burst_window_ms: v }),
}

export const MAIN_SLIDERS: readonly SliderDefinition[] = [INTENSITY, DURATION]
export const ADVANCED_SLIDERS: readonly SliderDefinition[] = [MIN_INTENSITY, MIN_DAMAGE, MAX_DAMAGE, BURST_WINDOW]

/** The whole new configuration after a slider wrote `value`; the panel never edits in place. */
export function applySlider(
  config: DamageVibrationConfig,
  slider: SliderDefinition,
  value: number,
): DamageVibrationConfig {
  return { ...config, ...slider.write(value) }
}
