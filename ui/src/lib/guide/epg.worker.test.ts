// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { packedBuffers, parseXmltv, unpackGuide, type PackedGuide } from './xmltv';

const NOW = Date.UTC(2024, 2, 1, 12);
const XML =
  '<?xml version="1.0"?><tv><channel id="N"><display-name>Nouvelles</display-name></channel>' +
  '<programme channel="N" start="20240301110000" stop="20240301130000" catchup-id="7"><title>Journal &amp; météo</title></programme></tv>';

const listeners: ((event: MessageEvent) => void)[] = [];
const posted: { message: { id: unknown; guide?: PackedGuide; error?: string }; transfer?: Transferable[] }[] = [];
const send = (data: unknown, origin = '') => listeners.forEach((l) => l({ data, origin } as MessageEvent));

beforeAll(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  vi.stubGlobal('self', {
    location: { origin: 'http://app.invalid' },
    addEventListener: (_type: string, l: (event: MessageEvent) => void) => listeners.push(l),
    postMessage: (message: (typeof posted)[number]['message'], transfer?: Transferable[]) => posted.push({ message, transfer }),
  });
  await import('./epg.worker');
});
afterAll(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the guide worker', () => {
  it.each([
    ['text', XML],
    ['UTF-8 bytes', new TextEncoder().encode(XML)],
  ])('reads a document given as %s and hands back the packed guide with its buffers to move', (_kind, xml) => {
    posted.length = 0;
    send({ id: 3, xml });
    expect(posted).toHaveLength(1);
    const { message, transfer } = posted[0];
    expect(message.id).toBe(3);
    expect(transfer).toEqual(packedBuffers(message.guide!));
    const r = unpackGuide(message.guide!);
    expect(r).toEqual(parseXmltv(XML, NOW));
    expect(r.programmes.get('n')![0]).toMatchObject({ title: 'Journal & météo', catchupId: '7' });
  });

  it("answers a document it cannot read with the reason, and ignores another origin's messages", () => {
    posted.length = 0;
    send({ id: 4, xml: '<guide/>' });
    send({ id: 5, xml: XML }, 'http://elsewhere.invalid');
    expect(posted.map((p) => p.message)).toEqual([{ id: 4, error: 'XMLTV parse error: no <tv> root element' }]);
  });
});
