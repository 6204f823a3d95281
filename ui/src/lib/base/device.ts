/**
 * The device's identity, one for the whole page: the operator's panel and usage events, the
 * player's quality reports and signed play all send the same id.
 */

const DEVICE_KEY = 'nk_device_id';
let pageDeviceId: string | null = null;

function uuidFromBytes(b: Uint8Array): string {
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** A version-4 UUID from the browser's generator, or made from 16 random bytes. */
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  c.getRandomValues(bytes);
  return uuidFromBytes(bytes);
}

/** Made on first use and kept in local storage "nk_device_id"; one per page life when storage fails. */
export function deviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_KEY);
    if (stored) return stored;
    const id = randomUuid();
    localStorage.setItem(DEVICE_KEY, id);
    return id;
  } catch {
    pageDeviceId ??= randomUuid();
    return pageDeviceId;
  }
}
