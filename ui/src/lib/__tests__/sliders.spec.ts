import { describe, expect, it } from 'vitest'
import { defaultConfig, type DamageVibrationConfig } from '@/types'
import {
  ADVANCED_SLIDERS,
  BURST_WINDOW,
  DURATION,
  INTENSITY,
  MAIN_SLIDERS,
  MAX_DAMAGE,
  MIN_DAMAGE,
  MIN_INTENSITY,
  applySlider,
  type SliderDefinition,
} from '../sliders'

describe('slider value mappings', () => {
  // slider, value moved to, fields written, value the slider shows afterwards
  const cases: Array<[SliderDefinition, number, Partial<DamageVibrationConfig>, number]> = [
    [INTENSITY, 10, { max_intensity: 2, min_intensity: 1 }, 10],
    [INTENSITY, 45, { max_intensity: 9, min_intensity: 1 }, 45],
    [INTENSITY, 50, { max_intensity: 10, min_intensity: 2 }, 50],
    [INTENSITY, 80, { max_intensity: 16, min_intensity: 2 }, 80],
    [INTENSITY, 85, { max_intensity: 17, min_intensity: 3 }, 85],
    [INTENSITY, 100, { max_intensity: 20, min_intensity: 3 }, 100],
    [DURATION, 500, { vibration_duration_sec: 1 }, 1000],
    [DURATION, 1250, { vibration_duration_sec: 1 }, 1000],
    [DURATION, 1500, { vibration_duration_sec: 2 }, 2000],
    [DURATION, 2250, { vibration_duration_sec: 2 }, 2000],
    [DURATION, 2500, { vibration_duration_sec: 3 }, 3000],
    [DURATION, 3000, { vibration_duration_sec: 3 }, 3000],
    [MIN_INTENSITY, 5, { min_intensity: 1 }, 5],
    [MIN_INTENSITY, 15, { min_intensity: 3 }, 15],
    [MIN_INTENSITY, 50, { min_intensity: 10 }, 50],
    [MIN_DAMAGE, 1, { min_damage_threshold: 1 }, 1],
    [MIN_DAMAGE, 15, { min_damage_threshold: 15 }, 15],
    [MAX_DAMAGE, 20, { max_damage_threshold: 20 }, 20],
    [MAX_DAMAGE, 80, { max_damage_threshold: 80 }, 80],
    [BURST_WINDOW, 500, { burst_window_ms: 500 }, 500],
    [BURST_WINDOW, 4000, { burst_window_ms: 4000 }, 4000],
  ]

  it.each(cases)('%s at %s writes %o and then shows %s', (slider, value, written, shownAfter) => {
    const before = defaultConfig()
    const after = applySlider(before, slider, value)
    expect(after).toEqual({ ...before, ...written })
    expect(after).not.toBe(before)
    expect(slider.shown(after)).toBe(shownAfter)
  })

  it('shows the defaults as 100 %, 1000 ms, 15 %, 2 %, 50 % and 2000 ms', () => {
    const shown = [...MAIN_SLIDERS, ...ADVANCED_SLIDERS].map((s) => [s.label, s.shown(defaultConfig())])
    expect(shown).toEqual([
      ['Intensity', 100],
      ['Duration', 1000],
      ['Min intensity', 15],
      ['Min damage to trigger', 2],
      ['Damage for max intensity', 50],
      ['Burst window', 2000],
    ])
  })

  it('maps every intensity step to a fifth of it, with the floor of 1, 2 or 3', () => {
    for (let v = INTENSITY.min; v <= INTENSITY.max; v += INTENSITY.step) {
      const c = applySlider(defaultConfig(), INTENSITY, v)
      expect(c.max_intensity).toBe(v / 5)
      expect(c.min_intensity).toBe(v <= 45 ? 1 : v <= 80 ? 2 : 3)
    }
  })

  it('has the ranges, steps and units of the panel', () => {
    const ranges = [...MAIN_SLIDERS, ...ADVANCED_SLIDERS].map((s) => `${s.label} ${s.min}-${s.max}/${s.step}${s.unit}`)
    expect(ranges).toEqual([
      'Intensity 10-100/5%',
      'Duration 500-3000/250ms',
      'Min intensity 5-50/5%',
      'Min damage to trigger 1-15/1%',
      'Damage for max intensity 20-80/5%',
      'Burst window 500-4000/250ms',
    ])
  })
})
