import { afterEach, describe, expect, it } from 'vitest';
import { bindTabLists } from './tab-list';

function page(dir: 'ltr' | 'rtl') {
  document.documentElement.dir = dir;
  document.body.innerHTML = `
    <div role="tablist" data-detail-tabs>
      <button role="tab" data-tab="episodes" aria-selected="true">E</button>
      <button role="tab" data-tab="similar" aria-selected="false">S</button>
      <button role="tab" data-tab="details" aria-selected="false">D</button>
    </div>
    <div data-detail-panel="episodes"></div>
    <div data-detail-panel="similar" hidden></div>
    <div data-detail-panel="details" hidden></div>`;
  bindTabLists(document);
  return Array.from(document.querySelectorAll<HTMLElement>('[role="tab"]'));
}
const shown = () => Array.from(document.querySelectorAll<HTMLElement>('[data-detail-panel]:not([hidden])'), (p) => p.dataset.detailPanel);
const key = (el: Element, k: string) => {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
};

afterEach(() => {
  document.documentElement.removeAttribute('dir');
  document.body.innerHTML = '';
});

describe('detail tab lists', () => {
  it.each<[string, 'ltr' | 'rtl', string[], string]>([
    ['the forward arrow, left to right', 'ltr', ['ArrowRight'], 'similar'],
    ['the forward arrow, right to left', 'rtl', ['ArrowLeft'], 'similar'],
    ['the back arrow wraps to the end', 'ltr', ['ArrowLeft'], 'details'],
    ['End, then Home', 'ltr', ['End', 'Home'], 'episodes'],
    ['a key that is not the list\'s', 'ltr', ['ArrowDown'], 'episodes'],
  ])('%s', (_name, dir, keys, want) => {
    const tabs = page(dir);
    tabs[0]!.focus();
    for (const k of keys) key(document.activeElement!, k);
    expect(shown()).toEqual([want]);
    expect((document.activeElement as HTMLElement).dataset.tab).toBe(want);
    expect(tabs.map((t) => t.getAttribute('aria-selected') === 'true')).toEqual(tabs.map((t) => t.dataset.tab === want));
  });

  it('Enter and a click select the tab, and the list keeps its keys from the page', () => {
    const tabs = page('ltr');
    const enter = key(tabs[2]!, 'Enter');
    expect(shown()).toEqual(['details']);
    expect(enter.defaultPrevented).toBe(true);
    tabs[1]!.click();
    expect(shown()).toEqual(['similar']);
    expect(tabs.map((t) => t.tabIndex)).toEqual([-1, 0, -1]);
    expect(tabs[1]!.hasAttribute('data-active')).toBe(true);
  });
});
