/**
 * Page side of the event family: sending events from a page. Every page receives broadcast
 * events through `listen` of the bridge. Event names hold letters, digits, '-', '/', ':' and
 * '_' only; anything else is refused.
 */
import { invoke } from '../bridge';

/** To every window's page. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
}

/** To the page of one window, by its label. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload });
}
