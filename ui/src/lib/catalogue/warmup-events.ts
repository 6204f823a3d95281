import { EVENTS, emit, type EmitRest, type PageEvent } from '../base/index';
export const CATALOG_WARMING_START_EVENT = EVENTS.catalogWarmingStart;
export const CATALOG_WARMING_PROGRESS_EVENT = EVENTS.catalogWarmingProgress;
export const CATALOG_WARMING_BYTES_EVENT = EVENTS.catalogWarmingBytes;
export const CATALOG_WARMED_EVENT = EVENTS.catalogWarmed;

/** Tells the page (the warming indicator) how a warm-up goes; a page that cannot listen loses nothing. */
export function tell<D>(name: PageEvent<D>, ...rest: EmitRest<D>): void {
  try {
    emit(name, ...rest);
  } catch {
    // The indicator is decoration.
  }
}
