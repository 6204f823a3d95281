import { describe, expect, it } from 'vitest';
import { VirtualList } from './virtual-list';

function makeList() {
  const scroller = document.createElement('div');
  const spacer = document.createElement('div');
  const viewport = document.createElement('div');
  scroller.append(spacer, viewport);
  document.body.appendChild(scroller);
  Object.defineProperty(scroller, 'clientHeight', { value: 200 });
  const list = new VirtualList<number>({
    scroller,
    spacer,
    viewport,
    rowHeight: () => 50,
    overscan: () => 0,
    key: (n) => n,
    create: (n) => {
      const e = document.createElement('div');
      e.dataset.id = String(n);
      return e;
    },
    update: () => {},
  });
  return { list, viewport };
}

describe('VirtualList', () => {
  it('drops the loading placeholders once it has items, and keeps its own rows', () => {
    const { list, viewport } = makeList();
    for (let i = 0; i < 5; i++) viewport.appendChild(Object.assign(document.createElement('div'), { className: 'skeleton' }));
    list.setItems([1, 2, 3]);
    expect(viewport.querySelectorAll('.skeleton')).toHaveLength(0);
    const first = list.rowOf(1);
    list.setItems([1, 2]);
    expect(Array.from(viewport.children, (e) => (e as HTMLElement).dataset.id)).toEqual(['1', '2']);
    expect(list.rowOf(1)).toBe(first);
  });
});
