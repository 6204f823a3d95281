/**
 * The speed menu's numbers in the interface language. shaka-player writes its preset labels
 * with a decimal comma whatever the language ("1,0 1,25" in English) and its other rate
 * labels with a decimal point ("1.25x" in French); each label it writes is written again here
 * as the active language writes numbers.
 */
import { on } from '../base/index';
import { fmtNumber, LOCALE_EVENT } from '../i18n/index';

/** A speed as the menu shows it: at least `minDigits` fraction digits, and all it has. */
export function rateLabel(rate: number, minDigits: number): string {
  const natural = String(rate).split('.')[1]?.length ?? 0;
  return fmtNumber(rate, minDigits, Math.max(minDigits, natural));
}

interface Written {
  rate: number;
  digits: number;
  suffix: string;
  text: string;
}

// The labels that carry a speed, and how many fraction digits shaka-player gives each.
const PRESETS = '.shaka-playback-rate-preset-btn[data-rate]';
const VALUE = '.shaka-playback-rate-value';
const SELECTION = '.shaka-playbackrate-button .shaka-current-selection-span, .shaka-overflow-playback-rate-mark';
const STATUS = '.shaka-playbackrate-button[shaka-status]';
const SHAKA_RATE = /^\s*(\d+(?:\.\d+)?)\s*(x?)\s*$/;

/** Keeps the speed labels under the player's container in the active language; returns the stop. */
export function localizeRateLabels(container: HTMLElement): () => void {
  const written = new WeakMap<Element, Written>();

  const rewrite = (el: Element, read: () => string, write: (text: string) => void, digits: number, fromData?: number) => {
    const now = read();
    const mine = written.get(el);
    let rate: number;
    let suffix: string;
    if (mine && mine.text === now) {
      rate = mine.rate;
      suffix = mine.suffix;
    } else {
      const m = SHAKA_RATE.exec(now);
      if (fromData === undefined && !m) return;
      rate = fromData ?? Number(m![1]);
      suffix = m?.[2] ?? '';
    }
    const text = `${rateLabel(rate, digits)}${suffix}`;
    written.set(el, { rate, digits, suffix, text });
    if (text !== now) write(text);
  };

  const relabel = () => {
    for (const el of container.querySelectorAll<HTMLElement>(PRESETS)) {
      const rate = Number(el.dataset.rate);
      if (Number.isFinite(rate)) rewrite(el, () => el.textContent ?? '', (s) => (el.textContent = s), 1, rate);
    }
    for (const el of container.querySelectorAll<HTMLElement>(VALUE)) rewrite(el, () => el.textContent ?? '', (s) => (el.textContent = s), 2);
    for (const el of container.querySelectorAll<HTMLElement>(SELECTION)) rewrite(el, () => el.textContent ?? '', (s) => (el.textContent = s), 0);
    for (const el of container.querySelectorAll<HTMLElement>(STATUS)) {
      rewrite(el, () => el.getAttribute('shaka-status') ?? '', (s) => el.setAttribute('shaka-status', s), 0);
    }
  };

  const observer = new MutationObserver(relabel);
  observer.observe(container, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['shaka-status'] });
  const onLocale = () => {
    // What was written in the old language is read back through the remembered rate.
    relabel();
  };
  const stopEvents = [on(LOCALE_EVENT, onLocale)];
  relabel();
  return () => {
    observer.disconnect();
    for (const stop of stopEvents) stop();
  };
}
