import { EVENTS } from '../base/index';
import { beforeEach, describe, expect, it } from 'vitest';
import { installHubFirstRun, kidsCatalogueIsEmpty, refreshFirstRun, refreshKidsHome, type KidsHomeServices } from './layout-hub';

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
    document.dispatchEvent(new Event(EVENTS.entriesUpdated));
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

describe('the kids home', () => {
  it.each([
    ['nothing loaded yet', [null, null, null, null], false],
    ['every loaded kind filtered away', [[], null, [], []], true],
    ['a channel left', [[{ id: 1 }], null, [], []], false],
    ['a film left', [[], null, [{ id: 2 }], null], false],
  ] as const)('%s', (_what, lists, empty) => {
    expect(kidsCatalogueIsEmpty(lists)).toBe(empty);
  });

  const fake = (kids: boolean, rows: Record<string, unknown[] | null>): KidsHomeServices => ({
    isKids: () => kids,
    activeEntryId: async () => 'pl',
    viewerRows: async (_id, kind) => rows[kind] ?? null,
  });

  it.each([
    ['a kids profile without kids categories says so', true, { live: [], vod: [], series: [] }, false],
    ['a kids profile with kids titles shows them', true, { live: [{ id: 1 }], vod: [], series: [] }, true],
    ['a grown-up profile never shows it', false, { live: [], vod: [], series: [] }, true],
    ['a catalogue still loading shows nothing yet', true, {}, true],
  ])('%s', async (_what, kids, rows, hidden) => {
    document.body.innerHTML = '<p id="hub-kids-empty" hidden>Nothing here</p>';
    await refreshKidsHome(document, fake(kids, rows));
    expect(document.getElementById('hub-kids-empty')!.hidden).toBe(hidden);
    expect(document.documentElement.hasAttribute('data-kids-empty')).toBe(!hidden);
  });
});
