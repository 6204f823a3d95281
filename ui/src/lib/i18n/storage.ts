/**
 * Guarded access to the webview's local storage. Storage can be missing (pre-rendering),
 * refused (privacy modes) or full; none of that may break the language steps.
 */

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readKey(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // Quota or refusal: the value simply stays unstored.
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Nothing to do: a key that cannot be removed stays.
  }
}
