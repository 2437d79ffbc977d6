import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { emptyGameState, type GameState, type LogEntry, type LovenseStatus, type Toy } from '@/types'
import ActivityLog from '../ActivityLog.vue'
import GameClientCard from '../GameClientCard.vue'
import LovenseCard from '../LovenseCard.vue'
import MatchStatusCard from '../MatchStatusCard.vue'

const toy = (over: Partial<Toy>): Toy => ({
  id: 'id',
  name: 'Lush',
  toyType: 'lush',
  nickname: null,
  connected: true,
  battery: 90,
  ...over,
})

describe('LovenseCard', () => {
  const QR = 'data:image/png;base64,iVBORw0KGgo='
  const TWO_TOYS = [toy({ id: 'a', nickname: 'Pinky' }), toy({ id: 'b', name: 'Edge', nickname: '' })]

  // status, QR text, toys -> middle part, button label, outline, disabled
  it.each([
    ['connecting', null, [], 'Connecting...', 'CONNECTING...', false, true],
    ['waiting', QR, [], 'Scan with Lovense Remote app', 'DISCONNECT', true, false],
    ['waiting', null, [], '', 'DISCONNECT', true, false],
    ['connected', null, TWO_TOYS, 'Pinky Edge', 'DISCONNECT', true, false],
    ['connected', QR, [], '', 'DISCONNECT', true, false],
    ['disconnected', QR, TWO_TOYS, '', 'RECONNECT', false, false],
  ] as const)('%s (qr %s, %j)', (status, qrCode, toys, middle, label, outline, disabled) => {
    const card = mount(LovenseCard, {
      props: { status: status as LovenseStatus, qrCode, toys: [...toys], error: null },
    })
    const middleText = ['.connecting', '.qr', '.toys']
      .map((s) => card.find(s))
      .filter((w) => w.exists())
      .map((w) => w.findAll('span, li').map((e) => e.text()).filter(Boolean).join(' '))
      .join('')
    expect(middleText).toBe(middle)
    const button = card.find('button')
    expect(button.text()).toBe(label)
    expect(button.classes('outline')).toBe(outline)
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
  })

  it('uses the QR text as the image source unchanged', () => {
    const card = mount(LovenseCard, {
      props: { status: 'waiting', qrCode: 'raw qr text', toys: [], error: null },
    })
    const img = card.find('img')
    expect(img.attributes('src')).toBe('raw qr text')
    expect(img.attributes('alt')).toBe('QR Code')
  })

  it('shows the title, subtitle and any error, and emits connect', async () => {
    const card = mount(LovenseCard, {
      props: { status: 'disconnected', qrCode: null, toys: [], error: 'Authentication failed: denied' },
    })
    expect(card.find('.card-title').text()).toBe('Lovense Connect')
    expect(card.find('.card-subtitle').text()).toBe('Remote connection via QR')
    expect(card.find('.error').text()).toBe('Authentication failed: denied')
    await card.find('button').trigger('click')
    expect(card.emitted('connect')).toHaveLength(1)
  })
})

describe('GameClientCard', () => {
  it.each([
    [false, false, 'Waiting for game...', 'Auto-scanning', false],
    [false, true, 'Waiting for game...', 'Auto-scanning', true],
    [true, true, 'Connected', 'Auto-detected', false],
  ])('inGame=%s devMode=%s', async (inGame, devMode, subtitle, detect, simulate) => {
    const card = mount(GameClientCard, { props: { inGame, devMode } })
    expect(card.find('.card-title').text()).toBe('Game Client')
    expect(card.find('.card-subtitle').text()).toBe(subtitle)
    expect(card.find('.detect').text()).toBe(detect)
    expect(card.find('.card-icon').classes('active')).toBe(inGame)
    expect(card.find('button').exists()).toBe(simulate)
    if (simulate) {
      expect(card.find('button').text()).toBe('SIMULATE GAME')
      await card.find('button').trigger('click')
      expect(card.emitted('mockGame')).toHaveLength(1)
    }
  })
})

describe('MatchStatusCard', () => {
  const inMatch = (over: Partial<GameState> = {}): GameState => ({
    ...emptyGameState(),
    inGame: true,
    championName: 'Ahri',
    summonerName: 'Tester',
    championIconUrl: 'data:image/png;base64,AAAA',
    level: 11,
    currentHealth: 1234.5,
    maxHealth: 2000.4,
    healthPercentage: 61.7,
    gameMode: 'CLASSIC',
    ...over,
  })

  const mountCard = (gameState: GameState, bridgeRunning = false) =>
    mount(MatchStatusCard, { props: { gameState, bridgeRunning, formattedGameMode: 'Classic' } })

  it('waits with the scanner outside a match', () => {
    const card = mountCard(emptyGameState())
    expect(card.find('.waiting').text()).toBe('Waiting...')
    expect(card.find('.idle-note').text()).toBe('You are currently not in a game')
    expect(card.findAll('.particle')).toHaveLength(6)
    expect(card.classes('live')).toBe(false)
  })

  it('shows the champion, level, summoner, rounded health and mode in a match', () => {
    const card = mountCard(inMatch())
    expect(card.classes('live')).toBe(true)
    expect(card.find('.picture img').attributes()).toMatchObject({ src: 'data:image/png;base64,AAAA', alt: 'Ahri' })
    expect(card.find('.level').text()).toBe('11')
    expect(card.find('.champion-name').text()).toBe('Ahri')
    expect(card.find('.summoner').text()).toBe('Tester')
    expect(card.find('.health-value').text()).toBe('1235 / 2000')
    expect(card.find('.health-fill').attributes('style')).toContain('width: 61.7%')
    expect(card.findAll('.fact').map((f) => f.text())).toEqual(['STATUSREADY', 'MODEClassic'])
  })

  it.each([
    ['no icon: the initial', { championIconUrl: null }, 'A', null],
    ['no icon and no name: empty', { championIconUrl: null, championName: '' }, '', null],
    ['an icon without a name: "Champion"', { championName: '' }, '', 'Champion'],
  ])('%s', (_name, over, initial, alt) => {
    const card = mountCard(inMatch(over))
    expect(card.find('.picture').text()).toBe(initial)
    expect(card.find('.picture img').exists() ? card.find('.picture img').attributes('alt') : null).toBe(alt)
  })

  it('counts missing health as zero and shows ACTIVE while the bridge runs', () => {
    const card = mountCard(
      inMatch({ currentHealth: null, maxHealth: null, healthPercentage: null, level: null }),
      true,
    )
    expect(card.find('.health-value').text()).toBe('0 / 0')
    expect(card.find('.health-fill').attributes('style')).toContain('width: 0%')
    expect(card.find('.level').text()).toBe('')
    expect(card.find('.fact-value.active').text()).toBe('ACTIVE')
  })
})

describe('ActivityLog', () => {
  const entry = (id: number, type: LogEntry['type'], message: string): LogEntry => ({
    id,
    type,
    message,
    timestamp: new Date(2024, 4, 1, 9, 3, id),
  })

  it('says so when there is nothing yet and keeps its dot dark', () => {
    const log = mount(ActivityLog, { props: { entries: [] } })
    expect(log.find('.title').text()).toBe('ACTIVITY LOG')
    expect(log.find('.empty').text()).toBe('No activity yet')
    expect(log.find('.dot').classes('lit')).toBe(false)
  })

  it('lists the entries in the given order with their time and colour class', () => {
    const entries = [entry(3, 'vibration', 'Vibration: 9 intensity'), entry(2, 'damage', 'Damage: 13 HP'), entry(1, 'info', 'Toy connected!')]
    const log = mount(ActivityLog, { props: { entries } })
    expect(log.findAll('.row').map((r) => [r.find('.time').text(), r.find('.message').text(), r.find('.message').classes()[1]])).toEqual([
      ['09:03:03', 'Vibration: 9 intensity', 'vibration'],
      ['09:03:02', 'Damage: 13 HP', 'damage'],
      ['09:03:01', 'Toy connected!', 'info'],
    ])
    expect(log.find('.dot').classes('lit')).toBe(true)
  })
})
