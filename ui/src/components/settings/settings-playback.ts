/**
 * The settings page's playback, live TV and display rows: subtitle language and look, video
 * quality, mono audio, the guide under the player, how long unfinished titles stay, and the
 * text size. Each control shows the stored value and writes back through the same accessor
 * or key the screens and the head script read, so a change holds on every page from its
 * first frame.
 */
import { getActiveLocale, t } from '../../lib/i18n/index';
import { getProgressRetentionDays, getSubtitleLanguage, getVideoQuality, isMonoAudio, setMonoAudio, setProgressRetentionDays, setSubtitleLanguage, setVideoQuality } from '../../lib/shell/index';
import { activeProfile } from '../../lib/operator/index';

/** Languages offered for subtitles, besides "off"; a stored other language joins them. */
export const SUBTITLE_LANGUAGES = ['ar', 'en', 'fr'] as const;
const HEIGHTS = [1080, 720, 480] as const;

/** The subtitle choices: the interface languages, the stored one if it is another, then "off". */
export function subtitleChoices(current: string): string[] {
  const list: string[] = [...SUBTITLE_LANGUAGES];
  if (current && current !== 'off' && !list.includes(current)) list.push(current);
  return [...list, 'off'];
}

/** The quality choices: "auto", then the caps from highest to lowest, a stored other cap among them. */
export function qualityChoices(current: string): string[] {
  const heights: number[] = [...HEIGHTS];
  const n = Number(current);
  if (/^\d+$/.test(current) && n > 0 && !heights.includes(n)) heights.push(n);
  return ['auto', ...heights.sort((a, b) => b - a).map(String)];
}
const RETENTION = ['30', '90', '180', '0'] as const;
const FONT_SCALES = ['1', '1.125', '1.25', '1.5'] as const;
const FONT_EASE_MS = 420;
const FONT_EASE_CLASS = 'nk-fontscale-animating';

/** A presentation key of this page: its root attribute, its default and its other values. */
interface LookKey {
  key: string;
  control: string;
  attribute: string;
  fallback: string;
  values: readonly string[];
  label: (v: string) => string;
}

const LOOK: readonly LookKey[] = [
  { key: 'nk_sub_size', control: 'settings-sub-size', attribute: 'data-sub-size', fallback: 'm', values: ['s', 'm', 'l', 'xl'], label: (v) => t(`settings.subSize.${v}`) },
  { key: 'nk_sub_bg', control: 'settings-sub-bg', attribute: 'data-sub-bg', fallback: 'none', values: ['none', 'box'], label: (v) => t(`settings.subBg.${v}`) },
  { key: 'nk_sub_pos', control: 'settings-sub-pos', attribute: 'data-sub-pos', fallback: 'low', values: ['low', 'high'], label: (v) => t(`settings.subPos.${v}`) },
];

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // storage refused: the control still shows what was chosen for this visit
  }
}

/** The stored look value: the default when absent or empty, any other text unchanged. */
export function lookValue(key: string, fallback: string): string {
  const v = read(key);
  return v === null || v === '' ? fallback : v;
}

/** The text size: a stored value counts only as a finite number from 0.75 to 2. */
export function fontScale(): number {
  const raw = read('nk_font_scale');
  const n = raw === null ? 1 : Number(raw);
  return Number.isFinite(n) && n >= 0.75 && n <= 2 ? n : 1;
}

/** Whether the guide opens under the player: only "false" means no. */
export function guideOpenByDefault(): boolean {
  return read('nk_epg_open_default') !== 'false';
}

function languageName(code: string): string {
  const locale = getActiveLocale();
  let name = code;
  try {
    name = new Intl.DisplayNames([locale], { type: 'language' }).of(code) ?? code;
  } catch {
    name = code;
  }
  return name.charAt(0).toLocaleUpperCase(locale) + name.slice(1);
}

function fill(select: HTMLSelectElement, values: readonly string[], label: (v: string) => string, current: string): void {
  const options = values.map((v) => {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = label(v);
    return o;
  });
  // A stored value this page does not offer stays visible as itself rather than being lost.
  if (!values.includes(current)) {
    const o = document.createElement('option');
    o.value = current;
    o.textContent = current;
    options.push(o);
  }
  select.replaceChildren(...options);
  select.value = current;
}

export function initPlaybackRows(signal: AbortSignal): void {
  const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T | null;
  const on = (target: EventTarget, type: string, fn: () => void) => target.addEventListener(type, fn, { signal });
  const root = document.documentElement;
  // The styles ease the font-size change while the class is on; a new change restarts it.
  let fontEase: ReturnType<typeof setTimeout> | null = null;
  const easeFontScale = () => {
    if (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    if (fontEase !== null) clearTimeout(fontEase);
    root.classList.add(FONT_EASE_CLASS);
    fontEase = setTimeout(() => {
      fontEase = null;
      root.classList.remove(FONT_EASE_CLASS);
    }, FONT_EASE_MS);
  };
  signal.addEventListener('abort', () => {
    if (fontEase !== null) clearTimeout(fontEase);
    root.classList.remove(FONT_EASE_CLASS);
  });

  const select = (id: string, choices: readonly string[] | ((current: string) => readonly string[]), label: (v: string) => string, get: () => string, set: (v: string) => void) => {
    const box = byId<HTMLSelectElement>(id);
    if (!box) return;
    const render = () => {
      const current = get();
      fill(box, typeof choices === 'function' ? choices(current) : choices, label, current);
    };
    render();
    on(box, 'change', () => {
      set(box.value);
      render();
    });
    return render;
  };

  const renders = [
    select('settings-subtitles', subtitleChoices, (v) => (v === 'off' ? t('settings.subtitles.off') : languageName(v)), getSubtitleLanguage, setSubtitleLanguage),
    select('settings-quality', qualityChoices, (v) => (v === 'auto' ? t('settings.quality.auto') : t('settings.quality.upTo', { height: v })), getVideoQuality, setVideoQuality),
    select('settings-progress-retention', RETENTION, (v) => (v === '0' ? t('settings.progressRetention.never') : t(`settings.progressRetention.${v}days`)), () => String(getProgressRetentionDays()), (v) => setProgressRetentionDays(Number(v))),
    select('settings-font-scale', FONT_SCALES, (v) => t(`settings.fontScale.${['default', 'medium', 'large', 'xlarge'][FONT_SCALES.indexOf(v as (typeof FONT_SCALES)[number])] ?? 'default'}`), () => String(fontScale()), (v) => {
      const n = Number(v);
      if (!Number.isFinite(n)) return;
      write('nk_font_scale', n === 1 ? null : String(n));
      root.style.setProperty('--nk-font-scale', String(fontScale()));
      easeFontScale();
    }),
    ...LOOK.map((k) =>
      select(k.control, k.values, k.label, () => lookValue(k.key, k.fallback), (v) => {
        write(k.key, v === k.fallback ? null : v);
        if (v === k.fallback) root.removeAttribute(k.attribute);
        else root.setAttribute(k.attribute, v);
      }),
    ),
  ];

  const mono = byId<HTMLInputElement>('settings-mono-audio');
  if (mono) {
    mono.checked = isMonoAudio();
    on(mono, 'change', () => {
      setMonoAudio(mono.checked);
      mono.checked = isMonoAudio();
    });
  }
  const guide = byId<HTMLInputElement>('settings-epg-default');
  if (guide) {
    guide.checked = guideOpenByDefault();
    on(guide, 'change', () => {
      write('nk_epg_open_default', guide.checked ? 'true' : 'false');
      // The live screen's remembered choice gives way to the new default.
      write('nk_epg_visible', null);
    });
  }
  // The two per-profile rows say whose settings they are.
  const renderNote = () => {
    const note = byId('settings-profile-note');
    if (!note) return;
    let name = '';
    try {
      name = activeProfile()?.name ?? '';
    } catch {
      name = '';
    }
    note.textContent = name ? t('settings.playback.profileNote', { name }) : '';
    note.hidden = !name;
  };
  renderNote();

  // Option labels follow a language change; the values stay.
  on(document, 'nk:locale-changed', () => {
    renders.forEach((r) => r?.());
    renderNote();
  });
  for (const type of ['nk:profile-settings-changed', 'nk:profiles-changed']) {
    on(document, type, () => {
      renders.slice(0, 2).forEach((r) => r?.());
      renderNote();
    });
  }
}
