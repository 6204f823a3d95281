import '@testing-library/svelte/vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

const retried = vi.hoisted(() => [] as string[]);
vi.mock('../../lib/catalogue/warmup', () => ({
  retryWarmupKind: async (_id: unknown, kind: string) => {
    retried.push(kind);
  },
}));

import { setLocale } from '../../lib/i18n/index';
import { watchWarming } from '../../lib/catalogue/index';
import CatalogWarmingIndicator from './CatalogWarmingIndicator.svelte';

const send = (name: string, detail: Record<string, unknown> = {}) =>
  document.dispatchEvent(new CustomEvent(`nk:catalog-${name}`, { detail: { playlistId: 'p', ...detail } }));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('CatalogWarmingIndicator', () => {
  it.each([
    ['en', 'Loading catalog', ['Live TV', 'Movies', 'Series'], 'Retry', 'Dismiss'],
    ['fr', 'Chargement du catalogue', ['TV en direct', 'Films', 'Séries'], 'Réessayer', 'Ignorer'],
    ['ar', 'جاري تحميل الفهرس', ['البث المباشر', 'الأفلام', 'المسلسلات'], 'إعادة المحاولة', 'تجاهل'],
  ])('speaks %s, with a retry for the failed kind and the dismiss button once all settled', async (code, title, kinds, retry, dismiss) => {
    await setLocale(code);
    vi.useFakeTimers();
    const { container } = render(CatalogWarmingIndicator);
    await tick();
    send('warming-start');
    vi.advanceTimersByTime(150);
    await tick();
    const strip = container.querySelector('.warming-strip')!;
    expect(strip.getAttribute('role')).toBe('status');
    expect(container.querySelector('.warming-strip__label')!.textContent!.trim()).toBe(title);
    expect([...container.querySelectorAll('.warming-kind__label')].map((e) => e.textContent)).toEqual(kinds);
    expect(container.querySelector('.warming-comet')!.getAttribute('aria-valuenow')).toBe('0');

    send('warming-progress', { kind: 'live', status: 'done', count: 0 });
    send('warming-progress', { kind: 'vod', status: 'error', error: '<b>provider</b>' });
    send('warming-bytes', { kind: 'series', bytes: 1, total: 2 });
    await tick();
    expect(container.querySelector('.warming-comet')!.getAttribute('aria-valuenow')).toBe('83');
    expect(container.querySelector('.warming-kind[data-kind="series"] .warming-kind__readout')!.textContent).toBe('50%');
    const button = container.querySelector<HTMLButtonElement>('.warming-kind[data-kind="vod"] .warming-kind__retry')!;
    expect(button.textContent).toBe(retry);
    expect(container.querySelector('b')).toBeNull();

    send('warming-progress', { kind: 'series', status: 'done', count: 0 });
    send('warmed', { errors: { vod: 'x' } });
    await tick();
    expect(container.querySelector('.warming-comet')).toBeNull();
    expect(container.querySelector('.warming-strip__dismiss')!.getAttribute('aria-label')).toBe(dismiss);
    vi.useRealTimers();
    const before = retried.length;
    await fireEvent.click(button);
    await vi.waitFor(() => expect(retried.length).toBe(before + 1));
    // Nothing came back from the retry: the kind is in error again, and the strip stays.
    await vi.waitFor(() => expect(container.querySelector('.warming-strip__dismiss')).not.toBeNull());
    expect(retried.at(-1)).toBe('vod');
    await fireEvent.click(container.querySelector('.warming-strip__dismiss')!);
    expect(container.querySelector('.warming-strip')).toBeNull();
  });

  it('wakes late and still shows the warm-up the page heard since load', async () => {
    await setLocale('en');
    vi.useFakeTimers();
    // What the layout does at load; the island itself hydrates when the page is idle.
    watchWarming();
    send('warming-start');
    send('warming-progress', { kind: 'live', status: 'done', count: 12 });
    vi.advanceTimersByTime(2_000);
    const { container } = render(CatalogWarmingIndicator);
    await tick();
    expect(container.querySelector('.warming-strip')).not.toBeNull();
    expect([...container.querySelectorAll('.warming-kind')].map((e) => e.getAttribute('data-state'))).toEqual(['done', 'pending', 'pending']);
    send('warming-progress', { kind: 'vod', status: 'done', count: 3 });
    send('warming-progress', { kind: 'series', status: 'done', count: 4 });
    send('warmed', { errors: {} });
    vi.advanceTimersByTime(420);
    await tick();
    expect(container.querySelector('.warming-strip')).toBeNull();
  });
});
