export { invoke, listen, isDesktopShell, NOT_IN_DESKTOP_SHELL } from './bridge';
export type { NativeBridge, Unlisten } from './bridge';
