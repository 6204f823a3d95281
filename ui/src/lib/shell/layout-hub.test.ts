import { beforeEach, describe, expect, it } from 'vitest';
import { installHubFirstRun, refreshFirstRun } from './layout-hub';

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.documentElement.removeAttribute('data-first-run');
  document.body.innerHTML = '<section id="welcome"><a class="btn btn-primary" href="/login">Enter</a></section><button id="other">x</button>';
  history.replaceState(null, '', '/');
});

describe('hub first run', () => {
  it.each([
    ['no entries', [], 'true'],
    ['one entry', [{ _id: 'a' }], null],
  ])('%s', async (_name, entries, mark) => {
    await refreshFirstRun(false, document, { getEntries: async () => entries });
    expect(document.documentElement.getAttribute('data-first-run')).toBe(mark);
  });

  it('a failing store counts as no entries', async () => {
    await refreshFirstRun(false, document, {
      getEntries: async () => {
        throw new Error('store');
      },
    });
    expect(document.documentElement.getAttribute('data-first-run')).toBe('true');
  });

  it('after a page load without entries focuses the welcome link, and follows account changes', async () => {
    let entries: Array<{ _id?: string }> = [];
    installHubFirstRun(document, { getEntries: async () => entries });
    await flush();
    expect(document.activeElement?.textContent).toBe('Enter');

    document.getElementById('other')!.focus();
    entries = [{ _id: 'a' }];
    document.dispatchEvent(new Event('nk:entries-updated'));
    await flush();
    expect(document.documentElement.hasAttribute('data-first-run')).toBe(false);
    expect(document.activeElement?.id).toBe('other');

    // Back on the hub by a swap with the entry gone again.
    entries = [];
    document.dispatchEvent(new Event('astro:page-load'));
    await flush();
    expect(document.documentElement.getAttribute('data-first-run')).toBe('true');
    expect(document.activeElement?.textContent).toBe('Enter');

    // Elsewhere the hub's mark is left alone.
    history.replaceState(null, '', '/my');
    entries = [{ _id: 'b' }];
    document.dispatchEvent(new Event('astro:page-load'));
    await flush();
    expect(document.documentElement.getAttribute('data-first-run')).toBe('true');
  });
});
