import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PARSE_TIME_LIMIT_MS, PARSE_TIMED_OUT, parseXmltvInWorker, setWorkerFactoryForTests } from './worker-client';
import { MAIN_THREAD_MAX_CHARS, scanXmltv } from './xmltv';

const XML = '<tv><channel id="A"><display-name>A</display-name></channel></tv>';

/** A stand-in worker: `reply` decides the answer to each message (or an error event). */
class FakeWorker extends EventTarget {
  static made = 0;
  terminated = false;
  readonly moved: Transferable[][] = [];
  constructor(private readonly reply: (msg: { id: number; xml: string }, w: FakeWorker) => void) {
    super();
    FakeWorker.made++;
  }
  postMessage(msg: { id: number; xml: string }, transfer: Transferable[] = []) {
    this.moved.push(transfer);
    queueMicrotask(() => this.reply(msg, this));
  }
  answer(data: unknown) {
    this.dispatchEvent(new MessageEvent('message', { data }));
  }
  fail() {
    this.dispatchEvent(Object.assign(new Event('error'), { message: 'boom' }));
  }
  terminate() {
    this.terminated = true;
  }
}

const asPacked = (xml: string) => ({ guide: scanXmltv(xml) });

beforeEach(() => {
  vi.stubGlobal('Worker', FakeWorker);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  FakeWorker.made = 0;
});
afterEach(() => setWorkerFactoryForTests(null));

describe('parseXmltvInWorker', () => {
  it('settles each request by its own id, answered out of order, with one worker', async () => {
    const held: [{ id: number; xml: string }, FakeWorker][] = [];
    setWorkerFactoryForTests(() => new FakeWorker((m, w) => held.push([m, w])) as unknown as Worker);
    const first = parseXmltvInWorker(XML);
    const second = parseXmltvInWorker(XML.replace('>A<', '>B<'));
    await new Promise((r) => setTimeout(r, 0));
    for (const [m, w] of held.reverse()) w.answer({ id: m.id, ...asPacked(m.xml) });
    expect((await first).channelNames.get('a')).toBe('A');
    expect((await second).channelNames.get('a')).toBe('B');
    expect(held.map(([m]) => m.id).sort()).toEqual([1, 2]);
    expect(FakeWorker.made).toBe(1);
  });

  it("fails with the worker's error text", async () => {
    setWorkerFactoryForTests(() => new FakeWorker((m, w) => w.answer({ id: m.id, error: 'XMLTV parse error: no <tv> root element' })) as unknown as Worker);
    await expect(parseXmltvInWorker('<x/>')).rejects.toThrow('XMLTV parse error: no <tv> root element');
  });

  it.each([
    ['an empty reply', (m: { id: number }, w: FakeWorker) => w.answer({ id: m.id })],
    ['a crashed worker', (_m: { id: number }, w: FakeWorker) => w.fail()],
  ])('parses on the main thread after %s', async (_n, reply) => {
    setWorkerFactoryForTests(() => new FakeWorker(reply) as unknown as Worker);
    const r = await parseXmltvInWorker(XML);
    expect(r.channelNames.get('a')).toBe('A');
    expect(FakeWorker.made).toBe(1);
  });

  it('turns workers off for good after a crash, and after a failed construction', async () => {
    const w = new FakeWorker((_m, self) => self.fail());
    setWorkerFactoryForTests(() => w as unknown as Worker);
    await parseXmltvInWorker(XML);
    expect(w.terminated).toBe(true);
    await parseXmltvInWorker(XML);
    expect(FakeWorker.made).toBe(1);

    setWorkerFactoryForTests(() => {
      throw new Error('no module workers');
    });
    expect((await parseXmltvInWorker(XML)).channelNames.size).toBe(1);
  });
  describe('a document as bytes', () => {
    const named = '<tv><channel id="A"><display-name>الأخبار</display-name></channel></tv>';
    const bytes = () => new TextEncoder().encode(named);
    const decodeAndRead = (m: { id: number; xml: unknown }, w: FakeWorker) =>
      w.answer({ id: m.id, ...asPacked(new TextDecoder().decode(m.xml as Uint8Array)) });

    it('is copied to the worker while the page could still read it, and moved once it could not', async () => {
      const w = new FakeWorker(decodeAndRead);
      setWorkerFactoryForTests(() => w as unknown as Worker);
      expect((await parseXmltvInWorker(bytes())).channelNames.get('a')).toBe('الأخبار');
      const large = new Uint8Array(3 * MAIN_THREAD_MAX_CHARS + 1);
      large.set(bytes());
      await parseXmltvInWorker(large);
      expect(w.moved).toEqual([[], [large.buffer]]);
    });

    it('is read on the page after a crash, unless it was moved', async () => {
      setWorkerFactoryForTests(() => new FakeWorker((_m, self) => self.fail()) as unknown as Worker);
      expect((await parseXmltvInWorker(bytes())).channelNames.get('a')).toBe('الأخبار');
      setWorkerFactoryForTests(() => new FakeWorker((_m, self) => self.fail()) as unknown as Worker);
      await expect(parseXmltvInWorker(new Uint8Array(3 * MAIN_THREAD_MAX_CHARS + 1))).rejects.toThrow(
        'EPG source too large to parse without a worker (24 MB)',
      );
    });
  });

  describe('the time limit', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('ends a worker that does not answer in time; the document is not read on the page', async () => {
      const workers: FakeWorker[] = [];
      const held: { id: number; xml: string }[] = [];
      setWorkerFactoryForTests(() => {
        // The first worker is stuck for good; the next one answers.
        const first = workers.length === 0;
        const w = new FakeWorker((m, self) => (first ? held.push(m) : self.answer({ id: m.id, ...asPacked(m.xml) })));
        workers.push(w);
        return w as unknown as Worker;
      });
      const stuck = parseXmltvInWorker(XML);
      const outcome = stuck.then(() => 'parsed', (e: Error) => e.message);
      const behind = parseXmltvInWorker(XML.replace('>A<', '>B<'));
      await vi.advanceTimersByTimeAsync(PARSE_TIME_LIMIT_MS - 1);
      expect(workers[0].terminated).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe(PARSE_TIMED_OUT);
      expect(workers[0].terminated).toBe(true);
      // The request that waited behind it is answered by a new worker, and later ones too.
      expect((await behind).channelNames.get('a')).toBe('B');
      expect((await parseXmltvInWorker(XML)).channelNames.get('a')).toBe('A');
      expect(workers).toHaveLength(2);
    });

    it('leaves a worker that answered in time alone', async () => {
      const w = new FakeWorker((m, self) => self.answer({ id: m.id, ...asPacked(m.xml) }));
      setWorkerFactoryForTests(() => w as unknown as Worker);
      expect((await parseXmltvInWorker(XML)).channelNames.size).toBe(1);
      await vi.advanceTimersByTimeAsync(2 * PARSE_TIME_LIMIT_MS);
      expect(w.terminated).toBe(false);
      expect(FakeWorker.made).toBe(1);
    });
  });
});
