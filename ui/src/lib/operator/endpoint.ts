/**
 * The operator's endpoint map. The program's "nk-endpoints" plugin puts it, frozen, in the
 * window global "__nkE" before any page script runs; outside the program (previews, tests)
 * the global is absent and every key reads as the empty text.
 */

export interface EndpointMap {
  edge: string;
  api: string;
  app: string;
  people: string;
  nkApi: string;
  nkEpg: string;
  denyHeader: string;
  site: string;
  minVersion: string;
}

export type EndpointKey = keyof EndpointMap;

declare global {
  interface Window {
    __nkE?: Readonly<Partial<EndpointMap>>;
  }
}

/** One member of the map, or "" when the map or the member is missing. Never throws. */
export function endpoint(key: EndpointKey | string): string {
  try {
    const map = (globalThis as { __nkE?: Record<string, unknown> }).__nkE;
    if (!map || typeof map !== 'object') return '';
    const value = map[key];
    return value === undefined || value === null ? '' : String(value);
  } catch {
    return '';
  }
}
