import { invoke } from './bootstrap'

/** Replaces the running program with a fresh start; on success the page goes away with it. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
