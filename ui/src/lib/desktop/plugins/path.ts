/**
 * Page side of the path family: the application's folders and path text. Everything is
 * answered by the backend, which knows the folders (they follow the XDG rules on Linux).
 */
import { invoke } from '../bridge';

/** The folders `resolveDirectory` knows, by name. */
export type BaseDirectory =
  | 'AppData'
  | 'AppLocalData'
  | 'AppConfig'
  | 'AppCache'
  | 'AppLog'
  | 'Home'
  | 'Cache'
  | 'Config'
  | 'Data'
  | 'LocalData'
  | 'Temp'
  | 'Runtime'
  | 'Audio'
  | 'Document'
  | 'Download'
  | 'Picture'
  | 'Public'
  | 'Video'
  | 'Desktop'
  | 'Template'
  | 'Font'
  | 'Executable'
  | 'Resource';

const call = (cmd: string, args: Record<string, unknown>) => invoke(`plugin:path|${cmd}`, args) as Promise<string>;

/** The folder, or a path below it when `path` (relative, without "..") is given. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return call('resolve_directory', path === undefined ? { directory } : { directory, path });
}

export const appDataDir = () => resolveDirectory('AppData');
export const appLocalDataDir = () => resolveDirectory('AppLocalData');
export const appConfigDir = () => resolveDirectory('AppConfig');
export const appCacheDir = () => resolveDirectory('AppCache');
export const appLogDir = () => resolveDirectory('AppLog');
export const homeDir = () => resolveDirectory('Home');
export const downloadDir = () => resolveDirectory('Download');
export const tempDir = () => resolveDirectory('Temp');

export const sep = '/';

export const join = (...paths: string[]) => call('join', { paths });
export const resolve = (...paths: string[]) => call('resolve', { paths });
export const normalize = (path: string) => call('normalize', { path });
export const dirname = (path: string) => call('dirname', { path });
export const basename = (path: string, ext?: string) => call('basename', ext === undefined ? { path } : { path, ext });
/** The extension without its dot; rejects when there is none. */
export const extname = (path: string) => call('extname', { path });
export const isAbsolute = (path: string) => invoke('plugin:path|is_absolute', { path }) as Promise<boolean>;
