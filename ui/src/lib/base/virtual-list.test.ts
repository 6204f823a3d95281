import { afterEach, describe, expect, it } from 'vitest';
import { VirtualList } from './virtual-list';

/** A list whose rows show their item's id and count what the list asked of them. */
function countingList(reusing: boolean) {
  const scroller = document.createElement('div');
  const spacer = document.createElement('div');
  const viewport = document.createElement('div');
  scroller.append(spacer, viewport);
  document.body.appendChild(scroller);
  Object.defineProperty(scroller, 'clientHeight', { value: 200 });
  const calls = { created: 0, reused: 0, released: 0, settled: 0 };
  const show = (e: HTMLElement, n: number) => {
    e.dataset.id = String(n);
    e.textContent = String(n);
  };
  const list = new VirtualList<number>({
    scroller,
    spacer,
    viewport,
    rowHeight: () => 50,
    overscan: () => 0,
    key: (n) => n,
    create: (n) => {
      calls.created += 1;
      const e = document.createElement('button');
      show(e, n);
      return e;
    },
    update: () => {},
    release: () => (calls.released += 1),
    // What a row was handed is drawn at the end, with every row in place.
    settled: () => {
      calls.settled += 1;
      expect(Array.from(viewport.children, (e) => (e as HTMLElement).style.transform).every(Boolean)).toBe(true);
    },
    ...(reusing ? { reuse: (e: HTMLElement, n: number) => ((calls.reused += 1), show(e, n)) } : {}),
  });
  /** The rows in the page by the position they are drawn at: the item each shows. */
  const drawn = () =>
    Array.from(viewport.children as HTMLCollectionOf<HTMLElement>)
      .map((e) => [Number(/translateY\((\d+)px\)/.exec(e.style.transform)?.[1]) / 50, Number(e.dataset.id)] as const)
      .sort((a, b) => a[0] - b[0])
      .map(([, id]) => id);
  return { list, viewport, calls, drawn, scroller };
}

describe('VirtualList', () => {
  it('drops the loading placeholders once it has items, and keeps its own rows', () => {
    const { list, viewport } = countingList(false);
    for (let i = 0; i < 5; i++) viewport.appendChild(Object.assign(document.createElement('div'), { className: 'skeleton' }));
    list.setItems([1, 2, 3]);
    expect(viewport.querySelectorAll('.skeleton')).toHaveLength(0);
    const first = list.rowOf(1);
    list.setItems([1, 2]);
    expect(Array.from(viewport.children, (e) => (e as HTMLElement).dataset.id)).toEqual(['1', '2']);
    expect(list.rowOf(1)).toBe(first);
  });
});

describe('VirtualList reusing rows', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  // Four rows fit (200 px of 50 px rows).
  it.each([
    { name: 'a new search replaces every row', reusing: true, before: [1, 2, 3, 4, 5], after: [7, 8, 9, 10], created: 0, reused: 4, released: 0 },
    { name: 'a narrower search keeps the rows it still shows', reusing: true, before: [1, 2, 3, 4, 5], after: [2, 4, 9], created: 0, reused: 1, released: 1 },
    { name: 'a search finding more rows than before creates only the extra ones', reusing: true, before: [1, 2], after: [5, 6, 7, 8], created: 2, reused: 2, released: 0 },
    { name: 'a search finding nothing lets every row go', reusing: true, before: [1, 2, 3], after: [], created: 0, reused: 0, released: 3 },
    { name: 'without reuse rows are created and released', reusing: false, before: [1, 2, 3, 4], after: [7, 8, 9, 10], created: 4, reused: 0, released: 4 },
  ])('$name', ({ reusing, before, after, created, reused, released }) => {
    const { list, viewport, calls, drawn } = countingList(reusing);
    list.setItems(before);
    const made = calls.created;
    list.setItems(after);
    expect(drawn()).toEqual(after.slice(0, 4));
    expect(viewport.children).toHaveLength(Math.min(4, after.length));
    expect({ created: calls.created - made, reused: calls.reused, released: calls.released, settled: calls.settled }).toEqual({ created, reused, released, settled: 2 });
    for (const n of after.slice(0, 4)) expect(list.rowOf(n)?.dataset.id).toBe(String(n));
    for (const n of before.filter((n) => !after.includes(n))) expect(list.rowOf(n)).toBeNull();
  });

  it('never hands the focused row another item: it goes, and the focus with it', () => {
    const { list, calls, drawn } = countingList(true);
    list.setItems([1, 2, 3, 4]);
    const focused = list.rowOf(2)!;
    focused.focus();
    expect(document.activeElement).toBe(focused);
    list.setItems([7, 8, 9, 10]);
    expect(drawn()).toEqual([7, 8, 9, 10]);
    expect(focused.isConnected).toBe(false);
    expect(calls).toEqual({ created: 5, reused: 3, released: 1, settled: 2 });
    expect(document.activeElement?.closest('[data-id]')).toBeNull();
  });

  it.each([
    { toTop: true, scrollTop: 0, drawn: [0, 1, 2, 3] },
    { toTop: false, scrollTop: 500, drawn: [10, 11, 12, 13] },
  ])('new items with toTop $toTop: drawn from offset $scrollTop', ({ toTop, scrollTop, drawn: expected }) => {
    const { list, drawn, scroller } = countingList(true);
    list.setItems(Array.from({ length: 100 }, (_, i) => i + 1000));
    scroller.scrollTop = 500;
    list.render();
    list.setItems(Array.from({ length: 100 }, (_, i) => i), { toTop });
    expect(scroller.scrollTop).toBe(scrollTop);
    expect(drawn()).toEqual(expected);
  });

  it('reuses rows scrolled out of view for the rows scrolled in, each at its own place', () => {
    const { list, calls, drawn, scroller } = countingList(true);
    const items = Array.from({ length: 100 }, (_, i) => i);
    list.setItems(items);
    scroller.scrollTop = 50 * 10;
    list.render();
    expect(drawn()).toEqual([10, 11, 12, 13]);
    scroller.scrollTop = 50 * 12;
    list.render();
    expect(drawn()).toEqual([12, 13, 14, 15]);
    expect(calls.created).toBe(4);
  });
});
