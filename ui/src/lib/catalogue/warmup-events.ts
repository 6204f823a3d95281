import { EVENTS } from '../base';
export const CATALOG_WARMING_START_EVENT = EVENTS.catalogWarmingStart;
export const CATALOG_WARMING_PROGRESS_EVENT = EVENTS.catalogWarmingProgress;
export const CATALOG_WARMING_BYTES_EVENT = EVENTS.catalogWarmingBytes;
export const CATALOG_WARMED_EVENT = EVENTS.catalogWarmed;

/** Tells the page (the warming indicator) how a warm-up goes; a page that cannot listen loses nothing. */
export function tell(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // The indicator is decoration.
  }
}
