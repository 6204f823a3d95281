/**
 * Parses go to one module worker kept for the document's life; without a worker (none in
 * this engine, construction failed, the worker crashed) the main-thread reader takes over
 * within its size bound.
 */
import { logger } from '../shell/index';
import { parseXmltvMainThread, type EpgProgramme, type XmltvResult } from './xmltv';

interface Reply {
  id: number;
  error?: string;
  programmes?: [string, EpgProgramme[]][];
  channelNames?: [string, string][];
  hasExplicitTimezones?: boolean;
}

interface Pending {
  resolve: (r: Reply | null) => void;
  reject: (e: Error) => void;
}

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
  for (const p of all) p.reject(new Error('epg worker error'));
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

function ask(xml: string): Promise<Reply | null> {
  const w = ensureWorker();
  if (!w) return Promise.resolve(null);
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      w.postMessage({ id, xml });
    } catch (e) {
      pending.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

export async function parseXmltvInWorker(xml: string): Promise<XmltvResult> {
  let reply: Reply | null = null;
  const off = workersOff || typeof Worker === 'undefined';
  if (!off) {
    try {
      reply = await ask(xml);
      if (!reply || (!reply.error && !reply.programmes)) {
        if (!workersOff) logger.warn('[nk:epg-data] worker reported fallback, parsing on main thread');
        reply = null;
      }
    } catch (e) {
      logger.warn('[nk:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):', e);
      reply = null;
    }
  }
  if (!reply) return parseXmltvMainThread(xml);
  if (reply.error) throw new Error(reply.error);
  return {
    programmes: new Map(reply.programmes ?? []),
    channelNames: new Map(reply.channelNames ?? []),
    hasExplicitTimezones: !!reply.hasExplicitTimezones,
  };
}

/** A stand-in worker maker, and a fresh start (tests). */
export function setWorkerFactoryForTests(make: WorkerFactory | null): void {
  failAll();
  pending.clear();
  workersOff = false;
  nextId = 1;
  factory = make ?? defaultFactory;
}
