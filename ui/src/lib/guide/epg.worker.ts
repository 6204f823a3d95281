/**
 * The guide worker: one XMLTV document in (its text, or its bytes moved here undecoded), its
 * programmes out in the packed form, whose buffers are moved back rather than copied. One
 * reply per message, same id.
 */
import { packedBuffers, scanXmltv } from './xmltv';

// The page's type library describes windows; a worker's global needs only these members.
interface WorkerScope {
  location: { origin: string };
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

scope.addEventListener('message', (event: MessageEvent) => {
  if (event.origin && event.origin !== scope.location.origin) return;
  const { id, xml } = (event.data ?? {}) as { id?: unknown; xml?: unknown };
  try {
    const text = typeof xml === 'string' ? xml : xml instanceof Uint8Array ? new TextDecoder('utf-8').decode(xml) : '';
    const guide = scanXmltv(text);
    scope.postMessage({ id, guide }, packedBuffers(guide));
  } catch (e) {
    scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) });
  }
});
