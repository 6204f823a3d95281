import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/index';
import { localizeRateLabels } from './rate-labels';

const plain = (s: string | null | undefined) => (s ?? '').replace(/\s/g, ' ');
const tick = () => new Promise((r) => setTimeout(r, 0));

/** The speed menu as shaka-player writes it: comma presets, point values. */
function shakaMenu(): HTMLElement {
  const box = document.createElement('div');
  const presets = [0.5, 0.75, 1, 1.25, 1.5, 2]
    .map((r) => `<button class="shaka-playback-rate-preset-btn" data-rate="${r}">${r.toFixed(Math.max(1, (String(r).split('.')[1] ?? '').length)).replace('.', ',')}</button>`)
    .join('');
  box.innerHTML = `
    <button class="shaka-playbackrate-button" shaka-status="1x"><span class="shaka-current-selection-span">1x</span></button>
    <div class="shaka-playback-rates"><div class="shaka-playback-rate-value">1.00x</div>${presets}</div>`;
  document.body.replaceChildren(box);
  return box;
}

const read = (box: HTMLElement) => ({
  presets: [...box.querySelectorAll('.shaka-playback-rate-preset-btn')].map((b) => plain(b.textContent)).join(' '),
  value: plain(box.querySelector('.shaka-playback-rate-value')?.textContent),
  selection: plain(box.querySelector('.shaka-current-selection-span')?.textContent),
  status: plain(box.querySelector('.shaka-playbackrate-button')?.getAttribute('shaka-status')),
});

beforeEach(() => localStorage.clear());

describe('the speed menu writes numbers as the interface language does', () => {
  it.each([
    ['en', '0.5 0.75 1.0 1.25 1.5 2.0', '1.25x', '1.00x'],
    ['fr', '0,5 0,75 1,0 1,25 1,5 2,0', '1,25x', '1,00x'],
    ['ar', '0.5 0.75 1.0 1.25 1.5 2.0', '1.25x', '1.00x'],
  ])('%s', async (locale, presets, rate, value) => {
    await setLocale(locale);
    const box = shakaMenu();
    const stop = localizeRateLabels(box);
    expect(read(box)).toEqual({ presets, value, selection: '1x', status: '1x' });

    // A new speed: shaka-player writes its own forms again, and they are written over.
    box.querySelector('.shaka-playback-rate-value')!.textContent = '1.25x';
    box.querySelector('.shaka-current-selection-span')!.textContent = '1.25x';
    box.querySelector('.shaka-playbackrate-button')!.setAttribute('shaka-status', '1.25x');
    await tick();
    expect(read(box)).toEqual({ presets, value: rate, selection: rate, status: rate });
    stop();
  });

  it('follows a change of language while the menu is open', async () => {
    await setLocale('en');
    const box = shakaMenu();
    const stop = localizeRateLabels(box);
    expect(read(box).presets).toBe('0.5 0.75 1.0 1.25 1.5 2.0');
    await setLocale('fr');
    await tick();
    expect(read(box)).toEqual({ presets: '0,5 0,75 1,0 1,25 1,5 2,0', value: '1,00x', selection: '1x', status: '1x' });
    stop();
    await setLocale('en');
    await tick();
    expect(read(box).presets).toBe('0,5 0,75 1,0 1,25 1,5 2,0');
  });
});
