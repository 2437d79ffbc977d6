import { bootstrap, invoke } from './bootstrap'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

interface UpdateMetadata {
  rid: number
  version: string
  currentVersion: string
  date?: string | null
  body?: string | null
}

/** An update offered by the feed; `rid` is the shell's handle on the downloadable release. */
export class Update {
  readonly rid: number
  readonly version: string
  readonly currentVersion: string
  readonly date: string | null
  readonly body: string | null

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid
    this.version = metadata.version
    this.currentVersion = metadata.currentVersion
    this.date = metadata.date ?? null
    this.body = metadata.body ?? null
  }

  /** Downloads, verifies and installs the update, reporting progress on a channel. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = bootstrap().channel((message) => onEvent?.(message as DownloadEvent))
    await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel })
  }
}

/** Asks the update feed for a newer version; null when there is none. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check')
  return metadata ? new Update(metadata) : null
}
