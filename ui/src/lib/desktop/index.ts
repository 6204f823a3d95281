export { invoke, listen, isDesktopShell, NOT_IN_DESKTOP_SHELL } from './bridge';
export type { NativeBridge, Unlisten } from './bridge';
export { appVersion } from './app-version';

// Plugin page modules are loaded on first use, so pages that never need them pay nothing.
export type LogPlugin = typeof import('./plugins/log');
export type ClipboardPlugin = typeof import('./plugins/clipboard');
export const loadLogPlugin = (): Promise<LogPlugin> => import('./plugins/log');
export const loadClipboardPlugin = (): Promise<ClipboardPlugin> => import('./plugins/clipboard');
export type HttpPlugin = typeof import('./plugins/http');
export type StorePlugin = typeof import('./plugins/store');
export const loadHttpPlugin = (): Promise<HttpPlugin> => import('./plugins/http');
export const loadStorePlugin = (): Promise<StorePlugin> => import('./plugins/store');
export type DialogPlugin = typeof import('./plugins/dialog');
export const loadDialogPlugin = (): Promise<DialogPlugin> => import('./plugins/dialog');
export type OpenerPlugin = typeof import('./plugins/opener');
export const loadOpenerPlugin = (): Promise<OpenerPlugin> => import('./plugins/opener');
export type NotificationPlugin = typeof import('./plugins/notification');
export const loadNotificationPlugin = (): Promise<NotificationPlugin> => import('./plugins/notification');
export type PathPlugin = typeof import('./plugins/path');
export const loadPathPlugin = (): Promise<PathPlugin> => import('./plugins/path');
export type FsPlugin = typeof import('./plugins/fs');
export const loadFsPlugin = (): Promise<FsPlugin> => import('./plugins/fs');
export { readStaged, readStagedPieces } from './warmup';
export { appDataDir, appLogDir } from './plugins/path';
export { openPath } from './plugins/opener';
export { open } from './plugins/dialog';
