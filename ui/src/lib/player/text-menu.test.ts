import { describe, expect, it } from 'vitest';
import { routeTextMenu, type MenuTextTrack, type TextMenuPlayer } from './text-menu';

type Mode = 'disabled' | 'hidden' | 'showing';
const track = (label: string, language: string, mode: Mode = 'disabled', kind = 'subtitles') => ({ label, language, mode, kind }) as unknown as TextTrack;

class Tracks extends EventTarget {
  items: TextTrack[] = [];
  [Symbol.iterator]() {
    return this.items[Symbol.iterator]();
  }
}

/** A video element's text tracks (the webview's in-band copy first, then ours), and the player's records of them. */
function world(owned = true) {
  const list = new Tracks();
  const inBand = track('', 'en', 'showing');
  const parked = track('Arabic', 'ar');
  const english = track('English', 'eng');
  const french = track('French', 'fre');
  list.items.push(inBand, parked, english, french);
  const video = { textTracks: list } as unknown as HTMLVideoElement;
  const selected: number[] = [];
  const originals: (MenuTextTrack | undefined)[] = [];
  const events: string[] = [];
  const bus = new EventTarget();
  const shown = { visible: true };
  const player: TextMenuPlayer & { fire(type: string): void; shown: typeof shown } = {
    getTextTracks: () => list.items.map((t, id) => ({ id, language: t.language, label: t.label, active: t.mode !== 'disabled' })),
    selectTextTrack: (t) => void originals.push(t),
    isTextTrackVisible: () => shown.visible,
    addEventListener: (type, fn) => bus.addEventListener(type, fn),
    removeEventListener: (type, fn) => bus.removeEventListener(type, fn),
    dispatchEvent: (e) => (events.push(e.type), true),
    fire: (type) => void bus.dispatchEvent(new Event(type)),
    shown,
  };
  const manager = {
    tracks: () => [english, french],
    select: (i: number) => {
      selected.push(i);
      [english, french].forEach((t, j) => (t.mode = j === i ? 'showing' : 'disabled'));
    },
  };
  const state = { owned };
  // The player's menu as shaka-player draws it: its buttons stop their clicks from rising.
  const container = document.createElement('div');
  container.innerHTML = `<div class="shaka-text-languages"><button class="shaka-back-to-overflow-button">English</button>
    <button><span>English</span></button><button><span>French</span></button><button class="shaka-turn-captions-off-button">Off</button></div>`;
  for (const b of container.querySelectorAll('button')) b.addEventListener('click', (e) => e.stopPropagation());
  const undo = routeTextMenu(player, { video, container, manager, owned: () => state.owned, changed: () => new Event('textchanged') });
  return { list, inBand, english, french, player, selected, originals, events, state, undo, container };
}

describe('the captions menu over the subtitle manager', () => {
  it('lists the manager\'s tracks only, active as they show', () => {
    const w = world();
    w.english.mode = 'showing';
    expect(w.player.getTextTracks().map((r) => [r.label, r.active])).toEqual([
      ['English', true],
      ['French', false],
    ]);
  });

  it('a pick and "Off" go through the manager, and the menu is told', () => {
    const w = world();
    const [, french] = w.player.getTextTracks();
    w.player.selectTextTrack(french);
    w.player.selectTextTrack();
    expect([w.selected, w.events, w.originals]).toEqual([[1, -1], ['textchanged', 'textchanged'], []]);
    expect([w.english.mode, w.french.mode]).toEqual(['disabled', 'disabled']);
  });

  it.each([
    ['"Off" in the menu (the player hides its text)', 'off', -1],
    ['a pick of our track', 'english', 0],
    ['a pick of the in-band copy stands for our track of its language', 'in-band', 0],
  ])('when the menu reaches the player past the routing: %s goes through the manager', (_what, how, index) => {
    const w = world();
    w.french.mode = 'showing';
    if (how === 'off') {
      w.player.shown.visible = false;
      w.player.fire('texttrackvisibility');
    } else {
      w.french.mode = 'disabled';
      (how === 'english' ? w.english : w.inBand).mode = 'hidden';
      w.player.fire('textchanged');
    }
    expect(w.selected).toEqual([index]);
  });

  it('the menu\'s buttons, pressed, go through the manager: a track by its label, Off, not the way back', async () => {
    const w = world();
    const press = (i: number) => {
      const b = w.container.querySelectorAll('button')[i] as HTMLElement;
      (b.querySelector('span') ?? b).click();
    };
    press(2);
    press(3);
    press(0);
    await Promise.resolve();
    expect(w.selected).toEqual([-1, 1]);
  });

  it('keeps the webview\'s in-band copy off while the manager owns the subtitles', () => {
    const w = world();
    w.list.dispatchEvent(new Event('change'));
    expect(w.inBand.mode).toBe('disabled');
    w.inBand.mode = 'showing';
    w.list.dispatchEvent(new Event('addtrack'));
    expect(w.inBand.mode).toBe('disabled');
  });

  it('leaves streams whose text the player shows itself to the player, and undoes itself', () => {
    const w = world(false);
    w.list.dispatchEvent(new Event('change'));
    w.player.selectTextTrack();
    expect([w.inBand.mode, w.player.getTextTracks().length, w.originals.length, w.selected]).toEqual(['showing', 4, 1, []]);
    w.state.owned = true;
    w.undo();
    w.player.selectTextTrack();
    expect([w.player.getTextTracks().length, w.originals.length]).toEqual([4, 2]);
  });
});
