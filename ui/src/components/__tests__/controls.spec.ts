import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { defaultConfig, type DamageVibrationConfig } from '@/types'
import BaseButton from '../BaseButton.vue'
import ConfigPanel from '../ConfigPanel.vue'
import SliderInput, { SLIDER_DEBOUNCE_MS } from '../SliderInput.vue'
import StatusBadge from '../StatusBadge.vue'
import ToggleSwitch from '../ToggleSwitch.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('SliderInput', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  const mountSlider = (props: Record<string, unknown> = {}) =>
    mount(SliderInput, {
      props: { label: 'Burst window', min: 500, max: 4000, step: 250, unit: 'ms', modelValue: 2000, ...props },
    })

  it('shows the number at once but writes only after the slider rested 100 ms', async () => {
    const slider = mountSlider()
    const input = slider.find('input')
    await input.setValue('2250')
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS - 1)
    await input.setValue('2500')
    expect(slider.find('.value').text()).toBe('2500ms')
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS - 1)
    expect(slider.emitted('update:modelValue')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(slider.emitted('update:modelValue')).toEqual([[2500]])
    expect(SLIDER_DEBOUNCE_MS).toBe(100)
  })

  it('follows the model when it changes from outside', async () => {
    const slider = mountSlider()
    await slider.setProps({ modelValue: 3000 })
    expect(slider.find('.value').text()).toBe('3000ms')
    expect((slider.find('input').element as HTMLInputElement).value).toBe('3000')
  })

  it('drops a pending write when it is removed', async () => {
    const slider = mountSlider()
    await slider.find('input').setValue('750')
    slider.unmount()
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS * 2)
    expect(slider.emitted('update:modelValue')).toBeUndefined()
  })

  it('shows its hint only while the "?" is hovered, and has no "?" without a hint', async () => {
    expect(mountSlider().find('.help').exists()).toBe(false)
    const slider = mountSlider({ hint: 'Time window to accumulate damage.' })
    const help = slider.find('.help')
    expect(document.body.querySelector('[role="tooltip"]')).toBeNull()
    await help.trigger('mouseenter')
    expect(document.body.querySelector('[role="tooltip"]')?.textContent?.trim()).toBe(
      'Time window to accumulate damage.',
    )
    await help.trigger('mouseleave')
    await vi.runAllTimersAsync()
    expect(document.body.querySelector('[role="tooltip"]')).toBeNull()
  })
})

describe('ConfigPanel', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  /** The panel under a parent that keeps the configuration, as App does. */
  function mountPanel() {
    const config = ref<DamageVibrationConfig>(defaultConfig())
    const enabled = ref(true)
    const writes: DamageVibrationConfig[] = []
    const Parent = defineComponent(() => () =>
      h(ConfigPanel, {
        config: config.value,
        'onUpdate:config': (c: DamageVibrationConfig) => {
          writes.push(c)
          config.value = c
        },
        enabled: enabled.value,
        'onUpdate:enabled': (v: boolean) => (enabled.value = v),
        disabled: false,
      }),
    )
    return { panel: mount(Parent), config, enabled, writes }
  }

  const slider = (w: ReturnType<typeof mountPanel>['panel'], label: string) =>
    w.findAll('.slider').find((s) => s.find('.label').text().startsWith(label))!

  it.each([
    [1250, 1, '1000ms'],
    [1500, 2, '2000ms'],
  ])('moving Duration to %s ms writes %s s and then shows %s', async (moved, written, shown) => {
    const { panel, writes } = mountPanel()
    await slider(panel, 'Duration').find('input').setValue(String(moved))
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS)
    await flushPromises()
    expect(writes).toEqual([{ ...defaultConfig(), vibration_duration_sec: written }])
    expect(slider(panel, 'Duration').find('.value').text()).toBe(shown)
  })

  it('writes both intensities from the Intensity slider', async () => {
    const { panel, config } = mountPanel()
    await slider(panel, 'Intensity').find('input').setValue('10')
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS)
    expect(config.value).toMatchObject({ max_intensity: 2, min_intensity: 1 })
  })

  it('opens and closes the Advanced section, which starts closed', async () => {
    const { panel } = mountPanel()
    const labels = () => panel.findAll('.slider .label').map((l) => l.text().replace('?', '').trim())
    expect(labels()).toEqual(['Intensity', 'Duration'])
    await panel.find('.advanced-toggle').trigger('click')
    expect(labels()).toEqual([
      'Intensity',
      'Duration',
      'Min intensity',
      'Min damage to trigger',
      'Damage for max intensity',
      'Burst window',
    ])
    expect(panel.find('.advanced-toggle').attributes('aria-expanded')).toBe('true')
    await panel.find('.advanced-toggle').trigger('click')
    expect(labels()).toEqual(['Intensity', 'Duration'])
  })

  it('drops an advanced write when the section closes before it lands', async () => {
    const { panel, writes } = mountPanel()
    await panel.find('.advanced-toggle').trigger('click')
    await slider(panel, 'Burst window').find('input').setValue('3000')
    await panel.find('.advanced-toggle').trigger('click')
    await vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS * 2)
    expect(writes).toEqual([])
  })

  it('writes "Enable" at once', async () => {
    const { panel, enabled } = mountPanel()
    await panel.find('[role="switch"]').trigger('click')
    expect(enabled.value).toBe(false)
  })
})

describe('ToggleSwitch', () => {
  it('shows its state and emits the opposite when pressed', async () => {
    const toggle = mount(ToggleSwitch, { props: { label: 'Enable', modelValue: true } })
    const track = toggle.find('[role="switch"]')
    expect(track.attributes('aria-checked')).toBe('true')
    expect(track.classes()).toContain('on')
    await track.trigger('click')
    expect(toggle.emitted('update:modelValue')).toEqual([[false]])
  })
})

describe('StatusBadge', () => {
  it.each([true, false])('online=%s marks the badge', (online) => {
    const badge = mount(StatusBadge, { props: { online, label: 'TOY ONLINE' } })
    expect(badge.text()).toBe('TOY ONLINE')
    expect(badge.classes('online')).toBe(online)
  })
})

describe('BaseButton', () => {
  it('emits clicks while enabled and none while disabled', async () => {
    const button = mount(BaseButton, { slots: { default: 'Go' } })
    await button.trigger('click')
    expect(button.emitted('click')).toHaveLength(1)
    await button.setProps({ disabled: true })
    await button.trigger('click')
    expect(button.emitted('click')).toHaveLength(1)
    expect(button.classes()).toEqual(expect.arrayContaining(['button', 'primary']))
  })

  it('takes the outline and small looks', () => {
    const button = mount(BaseButton, { props: { variant: 'outline', size: 'sm' } })
    expect(button.classes()).toEqual(expect.arrayContaining(['outline', 'sm']))
  })
})
