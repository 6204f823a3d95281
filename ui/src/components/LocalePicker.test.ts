import '@testing-library/svelte/vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../locales/en.json', async () => ({ default: (await import('../test/catalogues')).EN }));
vi.mock('../locales/fr.json', async () => ({ default: (await import('../test/catalogues')).FR }));
vi.mock('../locales/ar.json', async () => ({ default: (await import('../test/catalogues')).AR }));

import LocalePicker from './LocalePicker.svelte';
import { getActiveLocale, setLocale } from '../lib/i18n/index';

function prefer(languages: string[]) {
  vi.stubGlobal('navigator', { languages, language: languages[0] ?? '', userAgent: 'test' });
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  localStorage.clear();
  prefer(['en']);
  await setLocale(null);
});

afterEach(() => cleanup());

describe('LocalePicker', () => {
  it('lists the system option and the three languages with the given id and class', () => {
    const { container } = render(LocalePicker, { props: { id: 'settings-language', class: 'field-input settings-select' } });
    const select = container.querySelector('select')!;
    expect(select.id).toBe('settings-language');
    expect(select.className).toBe('field-input settings-select');
    expect(select.getAttribute('aria-label')).toBe('Language');
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ['__system', 'Use system language (English)'],
      ['en', 'English (en)'],
      ['fr', 'Français (fr)'],
      ['ar', 'العربية (ar)'],
    ]);
    expect(select.value).toBe('__system');
  });

  it('on a French system, picking French stores nothing and still shows the system option', async () => {
    prefer(['fr-FR']);
    const first = render(LocalePicker);
    const select = first.container.querySelector('select')!;
    await fireEvent.change(select, { target: { value: 'fr' } });
    await flush();
    expect(getActiveLocale()).toBe('fr');
    expect(localStorage.getItem('nk_locale')).toBeNull();
    first.unmount();

    const again = render(LocalePicker).container.querySelector('select')!;
    expect(again.value).toBe('__system');
    expect(again.options[0].textContent).toBe('Utiliser la langue du système (Français)');
  });

  it('on a French system, picking English stores the choice; the system option clears it', async () => {
    prefer(['fr-FR']);
    const select = render(LocalePicker).container.querySelector('select')!;
    await fireEvent.change(select, { target: { value: 'en' } });
    await flush();
    expect(localStorage.getItem('nk_locale')).toBe('en');
    expect(select.options[0].textContent).toBe('Use system language');

    await fireEvent.change(select, { target: { value: '__system' } });
    await flush();
    expect(localStorage.getItem('nk_locale')).toBeNull();
    expect(getActiveLocale()).toBe('fr');
  });

  it('follows language changes made elsewhere and stops listening once unmounted', async () => {
    const { container, unmount } = render(LocalePicker);
    const select = container.querySelector('select')!;
    await setLocale('ar');
    await flush();
    expect(select.getAttribute('aria-label')).toBe('اللغة');
    expect(select.value).toBe('ar');
    unmount();
    await expect(setLocale('fr')).resolves.toBeUndefined();
  });

  it('opens, moves, chooses and closes with the keys alone, keeping them from the page', async () => {
    const seen: string[] = [];
    const page = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', page);
    try {
      const { container } = render(LocalePicker, { props: { id: 'p' } });
      const select = container.querySelector('select')!;
      select.focus();
      await fireEvent.keyDown(select, { key: 'Enter' });
      await flush();
      const list = container.querySelector('[role="listbox"]')!;
      expect(select.getAttribute('aria-expanded')).toBe('true');
      expect(document.activeElement?.getAttribute('data-value')).toBe('__system');
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowLeft']) await fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement?.getAttribute('data-value')).toBe('fr');
      expect(list.contains(document.activeElement)).toBe(true);
      await fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
      await flush();
      expect(getActiveLocale()).toBe('fr');
      expect(container.querySelector('[role="listbox"]')).toBeNull();
      expect(document.activeElement).toBe(select);

      await fireEvent.keyDown(select, { key: ' ' });
      await flush();
      await fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
      await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      await flush();
      expect(getActiveLocale()).toBe('fr');
      expect(container.querySelector('[role="listbox"]')).toBeNull();
      expect(document.activeElement).toBe(select);
      // Only the keys that opened the list passed it by; none of those inside it did.
      expect(seen).toEqual([]);
    } finally {
      window.removeEventListener('keydown', page);
    }
  });
});
