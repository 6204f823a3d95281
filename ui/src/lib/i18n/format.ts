/**
 * Locale-aware formatting: plural forms and the short formatters shared by the screens.
 * `Intl` objects are costly to build, so each is made once per locale and purpose.
 */
import { getActiveLocale, t, type MessageParams } from './runtime';

const intlCache = new Map<string, unknown>();

export function cachedForLocale<T>(purpose: string, factory: (code: string) => T): T {
  const code = getActiveLocale();
  const key = `${code}|${purpose}`;
  if (intlCache.has(key)) return intlCache.get(key) as T;
  const made = factory(code);
  intlCache.set(key, made);
  return made;
}

export function plural(base: string, count: number, params: MessageParams = {}): string {
  const rules = cachedForLocale('plural', (code) => new Intl.PluralRules(code));
  const category = rules.select(count);
  const values: MessageParams = { count, ...params };
  for (const candidate of [`${base}.${category}`, `${base}.other`]) {
    const text = t(candidate, values);
    if (text !== candidate) return text;
  }
  return t(base, values);
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

function unitFormat(unit: 'kilobyte' | 'megabyte' | 'gigabyte', maxFraction: number): Intl.NumberFormat {
  return cachedForLocale(
    `bytes:${unit}`,
    (code) =>
      new Intl.NumberFormat(code, {
        style: 'unit',
        unit,
        unitDisplay: 'short',
        maximumFractionDigits: maxFraction,
      }),
  );
}

/** A byte count in the active locale's short units (GB, MB or kB). */
export function fmtBytes(bytes: number | null | undefined): string {
  const n = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n >= GIB) return unitFormat('gigabyte', 2).format(n / GIB);
  if (n >= MIB) return unitFormat('megabyte', 0).format(Math.round(n / MIB));
  return unitFormat('kilobyte', 0).format(Math.round(n / KIB));
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago an instant was, in words of the active locale; null without an instant. */
export function fmtAge(instantMs: number | null | undefined, now: number = Date.now()): string | null {
  if (!instantMs) return null;
  const rtf = cachedForLocale(
    'relative',
    (code) => new Intl.RelativeTimeFormat(code, { numeric: 'auto', style: 'short' }),
  );
  const age = Math.max(0, now - instantMs);
  if (age < MINUTE) return rtf.format(0, 'second');
  if (age < HOUR) return rtf.format(-Math.floor(age / MINUTE), 'minute');
  if (age < DAY) return rtf.format(-Math.floor(age / HOUR), 'hour');
  if (age < 7 * DAY) return rtf.format(-Math.floor(age / DAY), 'day');
  if (age < 30 * DAY) return rtf.format(-Math.floor(age / (7 * DAY)), 'week');
  return rtf.format(-Math.floor(age / (30 * DAY)), 'month');
}

/**
 * The shapes a date takes on the screens. "datetime" is the one every list of events uses;
 * the others serve where only part of an instant means anything (an expiry day, a programme's
 * start, a day heading).
 */
export type DateTimeShape = 'datetime' | 'date' | 'time' | 'day';

const SHAPES: Record<DateTimeShape, Intl.DateTimeFormatOptions> = {
  datetime: { dateStyle: 'medium', timeStyle: 'short' },
  date: { dateStyle: 'medium' },
  time: { hour: 'numeric', minute: '2-digit' },
  day: { weekday: 'short', month: 'short', day: 'numeric' },
};

/**
 * A date or time in the active locale (medium date and short time unless another shape is
 * asked for); "" for an invalid one. Every date the interface shows goes through here, so none
 * follows the system's locale while the interface speaks another language.
 */
export function fmtDateTime(value: Date | number | string | null | undefined, shape: DateTimeShape = 'datetime'): string {
  if (value === null || value === undefined || value === '') return '';
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  const purpose = shape === 'datetime' ? 'datetime' : `datetime:${shape}`;
  return cachedForLocale(purpose, (code) => new Intl.DateTimeFormat(code, SHAPES[shape])).format(date);
}

/** A plain number in the active locale, with the fraction digits asked for. */
export function fmtNumber(value: number, minFraction = 0, maxFraction = Math.max(3, minFraction)): string {
  if (!Number.isFinite(value)) return '';
  const nf = cachedForLocale(
    `number:${minFraction}:${maxFraction}`,
    (code) => new Intl.NumberFormat(code, { minimumFractionDigits: minFraction, maximumFractionDigits: maxFraction }),
  );
  return nf.format(value);
}

function durationUnit(unit: 'second' | 'minute' | 'hour'): Intl.NumberFormat {
  return cachedForLocale(`duration:${unit}`, (code) => new Intl.NumberFormat(code, { style: 'unit', unit, unitDisplay: 'short' }));
}

/**
 * A length of time in the active locale's short units: seconds under a minute (an 8-second
 * clip is not "0 min"), whole minutes under an hour, then hours and minutes. "" for none.
 */
export function fmtDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  if (seconds < 59.5) return durationUnit('second').format(Math.max(1, Math.round(seconds)));
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return durationUnit('minute').format(minutes);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  const hours = durationUnit('hour').format(h);
  return m === 0 ? hours : `${hours} ${durationUnit('minute').format(m)}`;
}
