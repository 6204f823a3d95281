/** Tells the page (the warming indicator) how a warm-up goes; a page that cannot listen loses nothing. */
export function tell(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // The indicator is decoration.
  }
}
