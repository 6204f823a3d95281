/**
 * What the catalogue warming strip shows, kept apart from its markup: the strip listens to the
 * warm-up's four document events only, appears when a warm-up runs longer than 150 ms, hides
 * 420 ms after a clean finish, and stays with a retry button for a kind that failed.
 */
import {
  CATALOG_WARMED_EVENT, CATALOG_WARMING_BYTES_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT,
} from './warmup-events';

export const SHOW_DELAY_MS = 150;
export const HIDE_DELAY_MS = 420;
export const COUNT_ANIMATION_MS = 720;
export const WARMING_KINDS = ['live', 'vod', 'series'] as const;
export type WarmingKind = (typeof WARMING_KINDS)[number];
export type KindStatus = 'pending' | 'done' | 'error';

export interface KindView {
  kind: WarmingKind;
  status: KindStatus;
  target: number;
  shown: number;
  bytes: number;
  total: number;
}

export interface IndicatorView {
  visible: boolean;
  kinds: KindView[];
}

export interface IndicatorDeps {
  onChange(view: IndicatorView): void;
  retry(kind: WarmingKind): Promise<void>;
  reducedMotion(): boolean;
  /** One display frame later; the tests' clock drives it. */
  frame?: (fn: () => void) => void;
  now?: () => number;
}

const isKind = (k: unknown): k is WarmingKind => (WARMING_KINDS as readonly unknown[]).includes(k);

/** 0..1: a settled kind counts a third, a downloading one its share of the bytes. */
export function progressOf(kinds: readonly KindView[]): number {
  let p = 0;
  for (const k of kinds) {
    if (k.status !== 'pending') p += 1 / 3;
    else if (k.total > 0 && k.bytes > 0) p += Math.min(1, k.bytes / k.total) / 3;
  }
  return Math.min(1, Math.max(0, p));
}

/** The readout beside a kind, or null for none. A percentage never reaches 100: done shows rows. */
export function readoutOf(k: KindView, locale: string): string | null {
  if (k.status === 'done') return new Intl.NumberFormat(locale).format(k.shown);
  if (k.status === 'error') return '!';
  if (k.total > 0 && k.bytes > 0) return `${Math.min(99, Math.floor((k.bytes / k.total) * 100))}%`;
  if (k.bytes > 0) {
    if (k.bytes < 1_048_576) return `${Math.round(k.bytes / 1024)} KB`;
    return `${(k.bytes / 1_048_576).toFixed(1)} MB`;
  }
  return null;
}

export const easeOut = (s: number): number => (s >= 1 ? 1 : 1 - Math.pow(2, -10 * s));

export function createWarmingIndicator(deps: IndicatorDeps) {
  const frame =
    deps.frame ??
    (typeof requestAnimationFrame === 'function' ? (fn: () => void) => void requestAnimationFrame(fn) : (fn: () => void) => void setTimeout(fn, 16));
  const now = deps.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
  const fresh = (): KindView[] => WARMING_KINDS.map((kind) => ({ kind, status: 'pending', target: 0, shown: 0, bytes: 0, total: 0 }));
  let kinds = fresh();
  let visible = false;
  let finished = false;
  let showTimer: ReturnType<typeof setTimeout> | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  // Each start and each new target makes older animations stop at their next frame.
  const animations = new Map<WarmingKind, number>();
  let generation = 0;
  let destroyed = false;

  const view = (): IndicatorView => ({ visible, kinds: kinds.map((k) => ({ ...k })) });
  const changed = () => {
    if (!destroyed) deps.onChange(view());
  };
  const get = (kind: WarmingKind) => kinds.find((k) => k.kind === kind)!;
  const clearShow = () => {
    if (showTimer !== null) clearTimeout(showTimer);
    showTimer = null;
  };
  const clearHide = () => {
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = null;
  };
  const hideLater = () => {
    clearHide();
    hideTimer = setTimeout(() => {
      hideTimer = null;
      visible = false;
      changed();
    }, HIDE_DELAY_MS);
  };

  function animate(kind: WarmingKind, target: number) {
    const k = get(kind);
    k.target = target;
    const token = ++generation;
    animations.set(kind, token);
    if (target <= 0 || deps.reducedMotion()) {
      k.shown = Math.max(0, target);
      changed();
      return;
    }
    const from = k.shown;
    const began = now();
    const step = () => {
      if (destroyed || animations.get(kind) !== token) return;
      const s = Math.min(1, (now() - began) / COUNT_ANIMATION_MS);
      get(kind).shown = Math.round(from + (target - from) * easeOut(s));
      changed();
      if (s < 1) frame(step);
    };
    frame(step);
  }

  function start(): void {
    kinds = fresh();
    animations.clear();
    finished = false;
    clearHide();
    clearShow();
    showTimer = setTimeout(() => {
      showTimer = null;
      if (!finished) {
        visible = true;
        changed();
      }
    }, SHOW_DELAY_MS);
    changed();
  }

  function progress(detail: { kind?: unknown; status?: unknown; count?: unknown }): void {
    if (!isKind(detail?.kind)) return;
    const k = get(detail.kind);
    k.status = detail.status === 'done' ? 'done' : detail.status === 'error' ? 'error' : 'pending';
    if (k.status === 'done') {
      const count = Number(detail.count);
      animate(detail.kind, Number.isFinite(count) && detail.count !== null && detail.count !== undefined ? count : 0);
    }
    changed();
  }

  function bytes(detail: { kind?: unknown; bytes?: unknown; total?: unknown }): void {
    if (!isKind(detail?.kind)) return;
    const k = get(detail.kind);
    const b = Number(detail.bytes);
    k.bytes = Number.isFinite(b) ? b : 0;
    const t = Number(detail.total);
    if (typeof detail.total === 'number' && Number.isFinite(t) && t > 0) k.total = t;
    changed();
  }

  const anyError = () => kinds.some((k) => k.status === 'error');

  function warmed(): void {
    finished = true;
    const wasWaiting = showTimer !== null;
    clearShow();
    if (anyError()) {
      clearHide();
      visible = true;
    } else if (!wasWaiting && visible) {
      hideLater();
    }
    changed();
  }

  async function retry(kind: WarmingKind): Promise<void> {
    const k = get(kind);
    Object.assign(k, { status: 'pending', bytes: 0, total: 0 });
    clearHide();
    changed();
    try {
      await deps.retry(kind);
      if (get(kind).status === 'pending') get(kind).status = 'error';
    } catch {
      get(kind).status = 'error';
    }
    if (kinds.every((x) => x.status === 'done')) hideLater();
    changed();
  }

  function dismiss(): void {
    clearHide();
    visible = false;
    changed();
  }

  const handlers: [string, (e: Event) => void][] = [
    [CATALOG_WARMING_START_EVENT, () => start()],
    [CATALOG_WARMING_PROGRESS_EVENT, (e) => progress(((e as CustomEvent).detail ?? {}) as never)],
    [CATALOG_WARMING_BYTES_EVENT, (e) => bytes(((e as CustomEvent).detail ?? {}) as never)],
    [CATALOG_WARMED_EVENT, () => warmed()],
  ];

  function attach(target: EventTarget = document): () => void {
    for (const [name, fn] of handlers) target.addEventListener(name, fn);
    return () => {
      destroyed = true;
      clearShow();
      clearHide();
      for (const [name, fn] of handlers) target.removeEventListener(name, fn);
    };
  }

  return { attach, retry, dismiss, view };
}

export type WarmingIndicator = ReturnType<typeof createWarmingIndicator>;
