import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fontScale, initPlaybackRows, lookValue, qualityChoices, subtitleChoices } from './settings-playback';
import { getSubtitleLanguage, getVideoQuality } from '../../lib/shell/index';

const IDS = ['settings-subtitles', 'settings-sub-size', 'settings-sub-bg', 'settings-sub-pos', 'settings-quality', 'settings-progress-retention', 'settings-font-scale'];

let controller: AbortController;

function mount(): void {
  document.body.innerHTML =
    IDS.map((id) => `<select id="${id}"></select>`).join('') +
    '<input id="settings-mono-audio" type="checkbox"><input id="settings-epg-default" type="checkbox">';
  controller = new AbortController();
  initPlaybackRows(controller.signal);
}

function choose(id: string, value: string): void {
  const box = document.getElementById(id) as HTMLSelectElement;
  box.value = value;
  box.dispatchEvent(new Event('change'));
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-sub-size');
  document.documentElement.style.removeProperty('--nk-font-scale');
});
afterEach(() => controller?.abort());

describe('the subtitle look keys', () => {
  it.each([
    ['nk_sub_size', 'settings-sub-size', 'data-sub-size', 'xl', 'm'],
    ['nk_sub_bg', 'settings-sub-bg', 'data-sub-bg', 'box', 'none'],
    ['nk_sub_pos', 'settings-sub-pos', 'data-sub-pos', 'high', 'low'],
  ])('%s: a choice is stored and on the root, the default removes both', (key, id, attribute, value, fallback) => {
    mount();
    expect((document.getElementById(id) as HTMLSelectElement).value).toBe(fallback);
    choose(id, value);
    expect(localStorage.getItem(key)).toBe(value);
    expect(document.documentElement.getAttribute(attribute)).toBe(value);
    choose(id, fallback);
    expect(localStorage.getItem(key)).toBeNull();
    expect(document.documentElement.hasAttribute(attribute)).toBe(false);
  });

  it('shows a stored value it does not offer as itself instead of dropping it', () => {
    localStorage.setItem('nk_sub_size', 'xxl');
    mount();
    const box = document.getElementById('settings-sub-size') as HTMLSelectElement;
    expect(box.value).toBe('xxl');
    expect(lookValue('nk_sub_size', 'm')).toBe('xxl');
  });
});

describe('text size', () => {
  it.each([
    [null, 1],
    ['1.25', 1.25],
    ['0.5', 1],
    ['3', 1],
    ['big', 1],
  ])('stored %s reads as %s', (stored, scale) => {
    if (stored !== null) localStorage.setItem('nk_font_scale', stored);
    expect(fontScale()).toBe(scale);
  });

  it('writes the root property and forgets the key at the default', () => {
    mount();
    choose('settings-font-scale', '1.5');
    expect(localStorage.getItem('nk_font_scale')).toBe('1.5');
    expect(document.documentElement.style.getPropertyValue('--nk-font-scale')).toBe('1.5');
    choose('settings-font-scale', '1');
    expect(localStorage.getItem('nk_font_scale')).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--nk-font-scale')).toBe('1');
  });
});

describe('profile settings and switches', () => {
  it('subtitle language and quality go through their accessors and tell the screens', () => {
    mount();
    let told = 0;
    document.addEventListener('nk:profile-settings-changed', () => told++, { signal: controller.signal });
    expect((document.getElementById('settings-subtitles') as HTMLSelectElement).value).toBe('ar');
    choose('settings-subtitles', 'off');
    choose('settings-quality', '720');
    expect(getSubtitleLanguage()).toBe('off');
    expect(getVideoQuality()).toBe('720');
    expect(told).toBe(2);
  });

  it('the guide switch stores its choice and drops the live screen remembered one', () => {
    localStorage.setItem('nk_epg_visible', 'false');
    mount();
    const box = document.getElementById('settings-epg-default') as HTMLInputElement;
    expect(box.checked).toBe(true);
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    expect(localStorage.getItem('nk_epg_open_default')).toBe('false');
    expect(localStorage.getItem('nk_epg_visible')).toBeNull();
  });

  it('leaves nothing listening once the visit ends', () => {
    mount();
    controller.abort();
    choose('settings-sub-size', 'l');
    expect(localStorage.getItem('nk_sub_size')).toBeNull();
  });
});

describe('the per-profile choices', () => {
  it.each([
    ['ar', ['ar', 'en', 'fr', 'off']],
    ['off', ['ar', 'en', 'fr', 'off']],
    ['de', ['ar', 'en', 'fr', 'de', 'off']],
  ])('subtitles with %s stored offer %j', (current, list) => {
    expect(subtitleChoices(current)).toEqual(list);
  });

  it.each([
    ['auto', ['auto', '1080', '720', '480']],
    ['720', ['auto', '1080', '720', '480']],
    ['2160', ['auto', '2160', '1080', '720', '480']],
    ['360', ['auto', '1080', '720', '480', '360']],
  ])('quality with %s stored offers %j', (current, list) => {
    expect(qualityChoices(current)).toEqual(list);
  });

  it('labels languages by name, capitalised, and a stored cap by its height', () => {
    localStorage.setItem('nk_subtitle_lang_v2', 'de');
    localStorage.setItem('nk_video_quality', '360');
    mount();
    const labels = (id: string) => [...(document.getElementById(id) as HTMLSelectElement).options].map((o) => o.textContent);
    expect(labels('settings-subtitles')).toEqual(['Arabic', 'English', 'French', 'German', 'Off']);
    expect(labels('settings-quality').at(-1)).toMatch(/360/);
    expect((document.getElementById('settings-quality') as HTMLSelectElement).value).toBe('360');
  });
});
