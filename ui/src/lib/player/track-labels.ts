/**
 * Names for subtitle and audio tracks as the viewer sees them in menus: the language's name
 * in the interface language, the file's own track name where it says more, and a number
 * where two tracks would otherwise read the same.
 */

import { normalizeLanguage } from './languages';

const ARABIC_WORD = 'العربية';

/**
 * The subtitle manager's language key: Arabic in any spelling is "ar"; other codes keep their
 * base, with three-letter codes as their two-letter form, so that a file's "eng" track, a
 * stored "en" and an "en-US" track are one language.
 */
export function subtitleLanguageKey(code: string | null | undefined): string | null {
  const c = (code ?? '').trim().toLowerCase();
  if (c.startsWith('ara') || c.startsWith(ARABIC_WORD) || c === 'arabic') return 'ar';
  return normalizeLanguage(c) || null;
}

function displayName(code: string, locale: string): string | null {
  try {
    const name = new Intl.DisplayNames([locale], { type: 'language' }).of(code);
    return name && name.toLowerCase() !== code.toLowerCase() ? name : null;
  } catch {
    return null;
  }
}

/** The language's name in the locale, else in English, else the code itself; none for "und". */
export function languageName(code: string | null | undefined, locale: string): string | null {
  const c = (code ?? '').trim();
  if (!c || c.toLowerCase() === 'und') return null;
  return displayName(c, locale) ?? displayName(c, 'en') ?? c;
}

export function combineLabel(language: string | null, name: string | null | undefined): string | null {
  const track = (name ?? '').trim();
  if (!language) return track || null;
  if (!track) return language;
  const l = language.toLowerCase();
  const n = track.toLowerCase();
  if (l === n) return language;
  if (n.includes(l)) return track;
  if (l.includes(n)) return language;
  return `${language} (${track})`;
}

/** The second and later copies of a label get " 2", " 3", ... */
function numberRepeats(labels: string[]): string[] {
  const seen = new Map<string, number>();
  return labels.map((label) => {
    const n = (seen.get(label) ?? 0) + 1;
    seen.set(label, n);
    return n === 1 ? label : `${label} ${n}`;
  });
}

export interface SubtitleTrackIn {
  trackId: number;
  language: string;
  name?: string | null;
  sampleCount?: number;
}

export function labelSubtitleTracks<T extends SubtitleTrackIn>(tracks: T[], locale: string): (T & { label: string })[] {
  const labels = numberRepeats(tracks.map((t) => combineLabel(languageName(t.language, locale), t.name) ?? 'Unknown'));
  return tracks.map((t, i) => ({ ...t, label: labels[i] }));
}

export interface AudioTrackIn {
  id: string | number;
  name?: string | null;
  language?: string | null;
  active?: boolean;
}

export interface AudioTrackLabel {
  id: string | number;
  label: string;
  language: string | null;
  active: boolean;
}

export function labelAudioTracks(tracks: AudioTrackIn[], locale = 'en'): AudioTrackLabel[] {
  const labels = numberRepeats(tracks.map((t, i) => combineLabel(languageName(t.language, locale), t.name) ?? `Audio ${i + 1}`));
  return tracks.map((t, i) => ({ id: t.id, label: labels[i], language: t.language ?? null, active: t.active === true }));
}
