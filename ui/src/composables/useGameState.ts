import { computed, shallowRef } from 'vue'
import { invoke } from '@/shell'
import { formatGameMode } from '@/lib/format'
import { emptyGameState, type DamageEvent, type GameState } from '@/types'
import { useShellListeners } from './useShellListeners'

export function useGameState(
  onDamage: (event: DamageEvent) => void,
  onStateChange: (state: GameState, wasInGame: boolean) => void,
) {
  const gameState = shallowRef<GameState>(emptyGameState())
  const inGame = computed(() => gameState.value.inGame)
  const formattedGameMode = computed(() => formatGameMode(gameState.value.gameMode))

  useShellListeners([
    [
      'lol:gamestate',
      (payload) => {
        const wasInGame = gameState.value.inGame
        gameState.value = payload as GameState
        onStateChange(gameState.value, wasInGame)
      },
    ],
    ['lol:damage', (payload) => onDamage(payload as DamageEvent)],
  ])

  /** Plays a simulated match on the native side; resolves when it is over. */
  async function mockGame(): Promise<void> {
    await invoke('lol_mock_game')
  }

  return { gameState, inGame, formattedGameMode, mockGame }
}
