/**
 * Programme facts for the live screen, from the sources a playlist has: the provider's
 * short and full guides (Xtream player API) and the operator's batched now/next service.
 * Pure readers of the answers, the split of the side guide, and the now/next cache.
 */

export interface SideEntry {
  start: number;
  stop: number;
  title: string;
  desc: string;
  /** true, false, or null when the source does not say. */
  hasArchive: boolean | null;
  catchupId?: string | null;
}

export const UPCOMING_ENTRIES = 10;
export const PAST_ENTRIES_FIRST_DAY = 8;
export const MAX_GUIDE_DAYS = 7;
export const FULL_GUIDE_TTL_MS = 900_000;
export const FULL_GUIDE_AHEAD_MS = 129_600_000;
export const NOW_NEXT_BATCH = 300;
export const NOW_NEXT_FRESH_MS = 300_000;
export const NOW_NEXT_RETRY_MS = 60_000;
const DAY_MS = 86_400_000;

const BASE64 = /^[A-Za-z0-9+/=\s]+$/;

/** Xtream guides often send titles in base64; plain words that only look like it stay. */
export function decodeGuideText(raw: unknown): string {
  const text = raw === null || raw === undefined ? '' : String(raw);
  const compact = text.replace(/\s+/g, '');
  if (!compact || !BASE64.test(text) || compact.length % 4 !== 0) return text;
  try {
    const bin = atob(compact);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const out = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    // Decoded bytes that are not readable text mean the original was a plain word ("Kids"
    // decodes to "*'l": printable, but hardly a title).
    if (!out.trim() || /[\u0000-\u0008\u000e-\u001f\u007f\ufffd]/.test(out)) return text;
    const words = out.match(/[\p{L}\p{N}\s]/gu)?.length ?? 0;
    return words / [...out].length >= 0.6 ? out : text;
  } catch {
    return text;
  }
}

function num(v: unknown): number {
  if (v === null || v === undefined || v === '') return NaN;
  return Number(v);
}

function listings(body: unknown): Record<string, unknown>[] | null {
  if (Array.isArray(body)) return body as Record<string, unknown>[];
  const inner = body && typeof body === 'object' ? (body as Record<string, unknown>).epg_listings : null;
  return Array.isArray(inner) ? (inner as Record<string, unknown>[]) : null;
}

function entryOf(l: Record<string, unknown>, untitled: string): SideEntry | null {
  const start = num(l.start_timestamp ?? l.start) * 1_000;
  const stop = num(l.stop_timestamp ?? l.end) * 1_000;
  if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) return null;
  const title = decodeGuideText(l.title) || decodeGuideText(l.title_raw) || untitled;
  const desc = decodeGuideText(l.description) || decodeGuideText(l.description_raw);
  const has = l.has_archive;
  return { start, stop, title, desc, hasArchive: has === undefined || has === null ? null : Number(has) === 1 };
}

/** The short guide's entries as they came; null when the answer holds no listings. */
export function shortGuideEntries(body: unknown, untitled: string): SideEntry[] | null {
  const list = listings(body);
  if (!list || list.length === 0) return null;
  return list.map((l) => entryOf(l, untitled)).filter((e): e is SideEntry => e !== null).map((e) => ({ ...e, hasArchive: null }));
}

/** The full guide's entries inside the archive window and the look-ahead, by start. */
export function fullGuideEntries(body: unknown, now: number, archiveDays: number, untitled: string): SideEntry[] {
  const list = listings(body) ?? [];
  const from = now - archiveDays * DAY_MS;
  const to = now + FULL_GUIDE_AHEAD_MS;
  return list
    .map((l) => entryOf(l, untitled))
    .filter((e): e is SideEntry => e !== null && e.start >= from && e.start <= to)
    .sort((a, b) => a.start - b.start);
}

/** Past entries (with archive only) then the upcoming ones, for `days` days loaded. */
export function splitSideGuide(entries: SideEntry[], now: number, days: number, archive: boolean): SideEntry[] {
  const sorted = [...entries].sort((a, b) => a.start - b.start);
  const upcoming = sorted.filter((e) => e.stop >= now).slice(0, UPCOMING_ENTRIES);
  if (!archive) return upcoming;
  const past = sorted.filter((e) => e.stop < now && now - e.stop <= days * DAY_MS);
  return [...(days > 1 ? past : past.slice(-PAST_ENTRIES_FIRST_DAY)), ...upcoming];
}

function dayStart(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** The message key of a day near today, else null (the caller writes the date). */
export function relativeDayKey(ms: number, now: number): 'epg.today' | 'epg.yesterday' | 'epg.tomorrow' | null {
  const diff = Math.round((dayStart(ms) - dayStart(now)) / DAY_MS);
  return diff === 0 ? 'epg.today' : diff === -1 ? 'epg.yesterday' : diff === 1 ? 'epg.tomorrow' : null;
}

export const sameLocalDay = (a: number, b: number) => dayStart(a) === dayStart(b);

/** The entry that plays: the one holding `at`. */
export function entryAt(entries: SideEntry[], at: number): number {
  return entries.findIndex((e) => e.start <= at && at < e.stop);
}

/** How many days the earlier-days button may still add. */
export function canLoadEarlier(archive: boolean, daysLoaded: number, archiveDays: number): boolean {
  return archive && daysLoaded < Math.min(archiveDays, MAX_GUIDE_DAYS);
}

// ---------------------------------------------------------------- operator now/next

export interface NowNextSlot {
  title: string;
  start: number;
  stop: number;
}

export interface NowNextDeps {
  now(): number;
  /** One batch: the answer's body, or a throw. */
  request(ids: string[]): Promise<unknown>;
  announce(): void;
  /** Runs `job` at the end of the current task. */
  schedule(job: () => void): void;
}

function slotOf(raw: unknown): NowNextSlot | null {
  if (!raw || typeof raw !== 'object') return null;
  const o = raw as Record<string, unknown>;
  const title = typeof o.title === 'string' ? o.title : '';
  const start = typeof o.start === 'number' ? o.start : Date.parse(String(o.start ?? ''));
  const stop = typeof o.end === 'number' ? o.end : Date.parse(String(o.end ?? ''));
  if (!title || !Number.isFinite(start) || !Number.isFinite(stop)) return null;
  return { title, start, stop };
}

export function nowAndNextOf(slots: NowNextSlot[], now: number): { current: NowNextSlot | null; next: NowNextSlot | null } {
  const current = slots.find((s) => s.start <= now && now < s.stop) ?? null;
  const from = current ? current.stop : now;
  const next = slots.filter((s) => s.start >= from).sort((a, b) => a.start - b.start)[0] ?? null;
  return { current, next };
}

/** The operator's now/next per channel, asked for in batches and kept until a boundary. */
export class NowNextCache {
  readonly entries = new Map<string, { slots: NowNextSlot[]; until: number }>();
  private readonly pending = new Set<string>();
  private readonly inFlight = new Set<string>();
  private scheduled = false;

  constructor(private readonly deps: NowNextDeps) {}

  lookup(id: string): { current: NowNextSlot | null; next: NowNextSlot | null } {
    const now = this.deps.now();
    const entry = this.entries.get(id);
    if ((!entry || now >= entry.until) && !this.inFlight.has(id)) {
      this.pending.add(id);
      if (!this.scheduled) {
        this.scheduled = true;
        this.deps.schedule(() => void this.run());
      }
    }
    return nowAndNextOf(entry?.slots ?? [], now);
  }

  async run(): Promise<void> {
    this.scheduled = false;
    while (this.pending.size) {
      const ids = [...this.pending].slice(0, NOW_NEXT_BATCH);
      for (const id of ids) {
        this.pending.delete(id);
        this.inFlight.add(id);
      }
      let items: unknown[] | null = null;
      try {
        const body = (await this.deps.request(ids)) as { items?: unknown } | null;
        items = Array.isArray(body?.items) ? body.items : [];
      } catch {
        items = null;
      }
      const now = this.deps.now();
      for (const id of ids) {
        const kept = this.entries.get(id)?.slots ?? [];
        this.entries.set(id, items ? { slots: [], until: now + NOW_NEXT_FRESH_MS } : { slots: kept, until: now + NOW_NEXT_RETRY_MS });
      }
      for (const raw of items ?? []) {
        const o = raw as Record<string, unknown> | null;
        if (!o || o.id === undefined || o.id === null) continue;
        const slots = [slotOf(o.now), slotOf(o.next)].filter((s): s is NowNextSlot => s !== null);
        const bounds = slots.map((s) => (s.start > now ? s.start : s.stop)).filter((b) => b > now);
        this.entries.set(String(o.id), { slots, until: bounds.length ? Math.min(...bounds) : now + NOW_NEXT_FRESH_MS });
      }
      for (const id of ids) this.inFlight.delete(id);
      this.deps.announce();
    }
  }
}
