export const CATALOG_WARMING_START_EVENT = 'nk:catalog-warming-start';
export const CATALOG_WARMING_PROGRESS_EVENT = 'nk:catalog-warming-progress';
export const CATALOG_WARMING_BYTES_EVENT = 'nk:catalog-warming-bytes';
export const CATALOG_WARMED_EVENT = 'nk:catalog-warmed';

/** Tells the page (the warming indicator) how a warm-up goes; a page that cannot listen loses nothing. */
export function tell(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // The indicator is decoration.
  }
}
