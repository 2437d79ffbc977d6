import { invoke } from './bootstrap'

/** The running program's package version, such as "0.2.2". */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}
