import { afterEach, describe, expect, it } from 'vitest';
import { runSettingsSearch } from './settings-search';

function page() {
  document.body.innerHTML = `
    <div class="settings-stack">
      <section class="settings-group" id="settings-playback"><h2 class="settings-group__title">Playback</h2>
        <div class="settings-row" data-settings-item data-search-keywords="subtitles subtitle captions ترجمة sous-titres">
          <span class="settings-row__title">Subtitle language</span><span class="settings-row__help">Shown when a film starts</span>
          <select><option value="en" selected>English</option></select></div>
        <div class="settings-row" data-settings-item id="quality" data-search-keywords="video quality resolution hd 1080p">
          <span class="settings-row__title">Video quality</span><span class="settings-row__help">Saves mobile data</span></div>
      </section>
      <section class="settings-group" id="settings-advanced"><h2 class="settings-group__title">Advanced</h2>
        <details id="settings-advanced-details"><summary>Advanced</summary>
          <div class="settings-row" data-settings-item id="ffmpeg" data-search-keywords="ffmpeg audio fix">
            <span class="settings-row__title">Fix unsupported audio</span></div>
          <div class="settings-row" data-settings-item hidden data-search-keywords="subtitle hidden row">
            <span class="settings-row__title">Hidden</span></div>
        </details>
      </section>
      <div id="settings-search-empty" hidden><span id="settings-search-empty-text"></span></div>
    </div>`;
  return document.querySelector<HTMLElement>('.settings-stack')!;
}

afterEach(() => document.body.replaceChildren());

const marks = (stack: HTMLElement) =>
  Object.fromEntries([...stack.querySelectorAll('[data-settings-item][id], .settings-group')].map((e) => [e.id, e.getAttribute('data-search')]));

describe('runSettingsSearch', () => {
  it.each([
    ['1080', ['quality']],
    ['SOUS TITRES', []],
    ['ترجمة', []],
    ['english', []],
    ['mobile', ['quality']],
    ['ffmpeg', ['ffmpeg']],
  ])('%s', (query, ids) => {
    const stack = page();
    const hits = runSettingsSearch(stack, query, new Set());
    const matched = [...stack.querySelectorAll('[data-settings-item][data-search="match"]')];
    expect(hits).toBe(matched.length);
    for (const id of ids) expect(document.getElementById(id)!.getAttribute('data-search')).toBe('match');
    if (ids.length === 0) expect(matched[0]?.querySelector('.settings-row__title')?.textContent).toBe('Subtitle language');
  });

  it('uses help lines only when no row matches otherwise, and opens then closes the Advanced details', () => {
    const stack = page();
    const opened = new Set<HTMLDetailsElement>();
    runSettingsSearch(stack, 'subtitle', opened);
    const details = document.getElementById('settings-advanced-details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(marks(stack)['settings-advanced']).toBe('miss');
    runSettingsSearch(stack, 'ffmpeg', opened);
    expect(details.open).toBe(true);
    expect(marks(stack)).toMatchObject({ 'settings-advanced': 'match', 'settings-playback': 'miss', quality: 'miss' });
    expect(document.querySelector('#ffmpeg .settings-row__title')?.getAttribute('data-crumb')).toBe('Advanced');
    runSettingsSearch(stack, '', opened);
    expect(details.open).toBe(false);
    expect(stack.hasAttribute('data-search-active')).toBe(false);
    expect(stack.querySelector('[data-search]')).toBeNull();
  });

  it('names the raw query when nothing matches', () => {
    const stack = page();
    runSettingsSearch(stack, '  zzz<b> ', new Set());
    expect(document.getElementById('settings-search-empty')!.hidden).toBe(false);
    expect(document.getElementById('settings-search-empty-text')!.textContent).toBe('No settings match “zzz<b>”.');
    expect(document.querySelector('b')).toBeNull();
  });
});
