import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetSpatialNavigationSchedule, startSpatialNavigation, stopSpatialNavigation } from '../shell/index';
import { handleChannelListKey, listKeyTarget, type ChannelListKeys } from './list-keys';

const KEY_CODES: Record<string, number> = { ArrowUp: 38, ArrowDown: 40, PageUp: 33, PageDown: 34, Home: 36, End: 35 };

function press(key: string): KeyboardEvent {
  const evt = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(evt, 'keyCode', { value: KEY_CODES[key] ?? 0 });
  (document.activeElement ?? document.body).dispatchEvent(evt);
  return evt;
}

// Six rows one above the other, as the list lays them out; happy-dom does no layout.
function buildList(): HTMLButtonElement[] {
  document.body.innerHTML = '<div id="viewport"></div>';
  const plays: HTMLButtonElement[] = [];
  for (let i = 0; i < 6; i++) {
    const row = document.createElement('div');
    row.className = 'nk-channel-row';
    row.dataset.id = String(100 + i);
    const play = document.createElement('button');
    play.className = 'nk-channel-row__play';
    const rect = { x: 0, y: i * 68, left: 0, top: i * 68, width: 300, height: 60, right: 300, bottom: i * 68 + 60, toJSON: () => ({}) };
    Object.defineProperties(play, {
      offsetWidth: { get: () => 300 },
      offsetHeight: { get: () => 60 },
      offsetParent: { get: () => document.body },
      getBoundingClientRect: { value: () => rect },
      getClientRects: { value: () => [rect] },
    });
    row.append(play);
    document.getElementById('viewport')!.append(row);
    plays.push(play);
  }
  return plays;
}

let plays: HTMLButtonElement[];
let onKey: (e: KeyboardEvent) => void;

beforeEach(() => {
  plays = buildList();
  const list: ChannelListKeys = {
    indexOf: (row) => plays.findIndex((p) => p.parentElement === row),
    count: () => plays.length,
    pageSize: () => 3,
    focusIndex: (i) => plays[i].focus(),
  };
  // Where the page listens: the document, below the focus engine's window listener.
  onKey = (e) => void handleChannelListKey(e, list);
  document.addEventListener('keydown', onKey);
});

afterEach(() => {
  document.removeEventListener('keydown', onKey);
  stopSpatialNavigation();
  resetSpatialNavigationSchedule();
  document.body.innerHTML = '';
});

describe('channel list keys', () => {
  it.each<[string, number, number | null]>([
    ['ArrowDown', 2, 3],
    ['ArrowUp', 0, 0],
    ['PageDown', 4, 5],
    ['PageUp', 4, 1],
    ['Home', 4, 0],
    ['End', 1, 5],
    ['ArrowLeft', 2, null],
    ['Enter', 2, null],
  ])('%s from row %i goes to %s', (key, from, to) => {
    expect(listKeyTarget(key, from, 6, 3)).toBe(to);
  });

  it('one arrow moves one row with the focus engine running, down and back up', async () => {
    expect(await startSpatialNavigation()).toBeDefined();
    plays[0].focus();
    const evt = press('ArrowDown');
    expect(document.activeElement).toBe(plays[1]);
    expect(evt.defaultPrevented).toBe(true);
    press('ArrowDown');
    press('ArrowUp');
    expect(document.activeElement).toBe(plays[1]);
  });

  it('leaves other keys, and keys away from the rows, alone', () => {
    document.removeEventListener('keydown', onKey);
    const list: ChannelListKeys = { indexOf: () => 0, count: () => 6, pageSize: () => 3, focusIndex: () => {} };
    plays[0].focus();
    const left = new KeyboardEvent('keydown', { key: 'ArrowLeft', cancelable: true });
    expect(handleChannelListKey(left, list)).toBe(false);
    document.body.insertAdjacentHTML('afterbegin', '<input id="search">');
    (document.getElementById('search') as HTMLInputElement).focus();
    const down = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true });
    expect(handleChannelListKey(down, list)).toBe(false);
    expect(left.defaultPrevented || down.defaultPrevented).toBe(false);
  });
});
