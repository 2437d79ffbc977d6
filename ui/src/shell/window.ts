import { invoke } from './bootstrap'

// The window is undecorated, so the page's own title bar drives it.
export const currentWindow = {
  async startDragging(): Promise<void> {
    await invoke('plugin:window|start_dragging')
  },
  async minimize(): Promise<void> {
    await invoke('plugin:window|minimize')
  },
  async close(): Promise<void> {
    await invoke('plugin:window|close')
  },
}
