/**
 * Parses go to one module worker kept for the document's life; without a worker (none in
 * this engine, construction failed, the worker crashed) the main-thread reader takes over
 * within its size bound.
 */
import { logger } from '../shell/index';
import { isPackedGuide, MAIN_THREAD_MAX_CHARS, readXmltvMainThread, tooLargeForThePage, unpackGuide, type PackedGuide, type XmltvResult } from './xmltv';

interface Reply {
  id: number;
  error?: string;
  guide?: PackedGuide;
}

/** A document as text, or as its UTF-8 bytes (then decoded in the worker, off the page). */
export type XmltvSource = string | Uint8Array;

interface Pending {
  xml: XmltvSource;
  resolve: (r: Reply | null) => void;
  reject: (e: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

/**
 * How long one document may keep the worker busy. Far above what any real guide takes (the
 * scanner reads hundreds of megabytes in seconds); past it the worker is taken for stuck, and
 * its document is not parsed again on the page's thread, which it would freeze.
 */
export const PARSE_TIME_LIMIT_MS = 60_000;
export const PARSE_TIMED_OUT = `XMLTV could not be read within ${PARSE_TIME_LIMIT_MS / 1000} s`;

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () => new Worker(new URL('./epg.worker.ts', import.meta.url), { type: 'module' });

let factory: WorkerFactory = defaultFactory;
let worker: Worker | null = null;
let workersOff = false;
let nextId = 1;
const pending = new Map<number, Pending>();

function failAll(): void {
  workersOff = true;
  try {
    worker?.terminate();
  } catch {
    // Already gone.
  }
  worker = null;
  const all = [...pending.values()];
  pending.clear();
  for (const p of all) {
    clearTimeout(p.timer);
    p.reject(new Error('epg worker error'));
  }
}

/** The request ran out of time: the worker goes, the others wait in a new one. */
function timedOut(id: number): void {
  const late = pending.get(id);
  if (!late) return;
  pending.delete(id);
  logger.warn(`[nk:epg-worker] no answer in ${PARSE_TIME_LIMIT_MS / 1000} s; ending the worker`);
  try {
    worker?.terminate();
  } catch {
    // Already gone.
  }
  worker = null;
  late.reject(new ParseTimeout());
  const others = [...pending.entries()];
  pending.clear();
  for (const [, p] of others) {
    clearTimeout(p.timer);
    send(p);
  }
}

class ParseTimeout extends Error {
  constructor() {
    super(PARSE_TIMED_OUT);
  }
}

function ensureWorker(): Worker | null {
  if (workersOff) return null;
  if (worker) return worker;
  if (typeof Worker === 'undefined') {
    workersOff = true;
    return null;
  }
  try {
    const w = factory();
    w.addEventListener('message', (event: MessageEvent) => {
      const reply = event.data as Reply | null;
      const id = typeof reply?.id === 'number' ? reply.id : -1;
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      clearTimeout(p.timer);
      p.resolve(reply);
    });
    w.addEventListener('error', (event: Event) => {
      logger.warn('[nk:epg-worker] error:', (event as ErrorEvent).message ?? 'unknown');
      failAll();
    });
    worker = w;
    return w;
  } catch (e) {
    logger.warn('[nk:epg-worker] construct failed:', e);
    workersOff = true;
    return null;
  }
}

/** Posts a request to the worker (a new one when needed) and starts its time limit. */
function send(p: Omit<Pending, 'timer'>): void {
  const w = ensureWorker();
  if (!w) {
    p.resolve(null);
    return;
  }
  const id = nextId++;
  pending.set(id, { ...p, timer: setTimeout(() => timedOut(id), PARSE_TIME_LIMIT_MS) });
  try {
    // Bytes the main-thread reader could not take anyway (every character is at most three
    // bytes) are moved to the worker instead of copied: the page no longer needs them.
    w.postMessage({ id, xml: p.xml }, movable(p.xml) ? [(p.xml as Uint8Array).buffer as ArrayBuffer] : []);
  } catch (e) {
    clearTimeout(pending.get(id)?.timer);
    pending.delete(id);
    p.reject(e instanceof Error ? e : new Error(String(e)));
  }
}

const movable = (xml: XmltvSource) => xml instanceof Uint8Array && xml.byteLength > 3 * MAIN_THREAD_MAX_CHARS;

function ask(xml: XmltvSource): Promise<Reply | null> {
  return new Promise((resolve, reject) => send({ xml, resolve, reject }));
}

/** The document's programmes in the packed form; `unpackGuide` makes its programme lists. */
export async function readXmltvInWorker(xml: XmltvSource): Promise<PackedGuide> {
  let reply: Reply | null = null;
  // Moved bytes are gone from the page once posted.
  const moved = movable(xml) ? (xml as Uint8Array).byteLength : -1;
  const off = workersOff || typeof Worker === 'undefined';
  if (!off) {
    try {
      reply = await ask(xml);
      if (!reply || (!reply.error && !isPackedGuide(reply.guide))) {
        if (!workersOff) logger.warn('[nk:epg-data] worker reported fallback, parsing on main thread');
        reply = null;
      }
    } catch (e) {
      if (e instanceof ParseTimeout) throw e;
      logger.warn('[nk:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):', e);
      reply = null;
    }
  }
  if (!reply) {
    if (moved >= 0) throw new Error(tooLargeForThePage(moved));
    return readXmltvMainThread(typeof xml === 'string' ? xml : new TextDecoder('utf-8').decode(xml));
  }
  if (reply.error) throw new Error(reply.error);
  return reply.guide!;
}

export async function parseXmltvInWorker(xml: XmltvSource): Promise<XmltvResult> {
  return unpackGuide(await readXmltvInWorker(xml));
}

/** A stand-in worker maker, and a fresh start (tests). */
export function setWorkerFactoryForTests(make: WorkerFactory | null): void {
  failAll();
  workersOff = false;
  nextId = 1;
  factory = make ?? defaultFactory;
}
