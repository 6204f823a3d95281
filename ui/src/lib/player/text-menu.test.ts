// @vitest-environment node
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
  const player: TextMenuPlayer = {
    getTextTracks: () => list.items.map((t, id) => ({ id, language: t.language, label: t.label, active: t.mode !== 'disabled' })),
    selectTextTrack: (t) => void originals.push(t),
    dispatchEvent: (e) => (events.push(e.type), true),
  };
  const manager = {
    tracks: () => [english, french],
    select: (i: number) => {
      selected.push(i);
      [english, french].forEach((t, j) => (t.mode = j === i ? 'showing' : 'disabled'));
    },
  };
  const state = { owned };
  const undo = routeTextMenu(player, { video, manager, owned: () => state.owned, changed: () => new Event('textchanged') });
  return { list, inBand, english, french, player, selected, originals, events, state, undo };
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
