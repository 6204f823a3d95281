/**
 * The guide worker: one XMLTV document in, its programme lists out as pair lists (maps do
 * not survive every structured clone the same way). One reply per message, same id.
 */
import { parseXmltv } from './xmltv';

// The page's type library describes windows; a worker's global needs only these members.
interface WorkerScope {
  location: { origin: string };
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  postMessage(message: unknown): void;
}
const scope = self as unknown as WorkerScope;

scope.addEventListener('message', (event: MessageEvent) => {
  if (event.origin && event.origin !== scope.location.origin) return;
  const { id, xml } = (event.data ?? {}) as { id?: unknown; xml?: unknown };
  try {
    const r = parseXmltv(typeof xml === 'string' ? xml : '');
    scope.postMessage({
      id,
      programmes: [...r.programmes],
      channelNames: [...r.channelNames],
      hasExplicitTimezones: r.hasExplicitTimezones,
    });
  } catch (e) {
    scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) });
  }
});
