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
