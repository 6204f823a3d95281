import { afterEach, describe, expect, it } from 'vitest';
import { letGo, show } from '../../test/views';
import RadioCardView from './RadioCard.svelte';

afterEach(letGo);

type Props = { name: string; cover: string | null; programme: string | null; description: string | null; tags: string[]; elapsed: string };

describe('the radio card', () => {
  it('shows what it knows as text, hides the lines it does not, and follows the station', () => {
    const { view: shown, box: card } = show<Props>(RadioCardView, { name: '<b>Jazz</b> FM', cover: null, programme: null, description: null, tags: ['Music', 'MP3'], elapsed: '0:00' });
    const line = (attr: string) => card.querySelector<HTMLElement>(`[${attr}]`)!;
    const read = () => [line('data-radio-name').textContent, line('data-radio-nowplaying').hidden, line('data-radio-desc').hidden, Array.from(card.querySelectorAll('.nk-radio__tag'), (e) => e.textContent), line('data-radio-elapsed-time').textContent];
    expect([read(), card.querySelectorAll('b').length]).toEqual([['<b>Jazz</b> FM', true, true, ['Music', 'MP3'], '0:00'], 0]);
    shown.set({ programme: 'Night Shift', description: 'All night long', tags: ['Jazz'], elapsed: '1:05' });
    expect([read(), line('data-radio-nowplaying').textContent]).toEqual([['<b>Jazz</b> FM', false, false, ['Jazz'], '1:05'], 'Night Shift']);
  });

  it('says whether its cover loaded, afresh for another station', () => {
    const { view: shown, box: card } = show<Props>(RadioCardView, { name: 'A', cover: 'http://logos.test/a.png', programme: null, description: null, tags: [], elapsed: '0:00' });
    const cover = card.querySelector('img')!;
    cover.dispatchEvent(new Event('error'));
    shown.set({});
    expect(cover.getAttribute('data-loaded')).toBe('false');
    shown.set({ cover: 'http://logos.test/b.png' });
    expect(cover.hasAttribute('data-loaded')).toBe(false);
  });
});
