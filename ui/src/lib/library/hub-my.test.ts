import { describe, expect, it } from 'vitest';
import type { OperatorNotification } from '../operator/index';
import type { DownloadState } from './downloads';
import { downloadsLine, newestShown, unreadLine } from './hub-my';

const states = (...list: DownloadState[]) => list.map((state) => ({ state }));

describe('the downloads line', () => {
  it.each<[string, DownloadState[], string]>([
    ['nothing downloaded', [], '0 items'],
    ['only finished ones', ['done', 'done'], '2 items'],
    ['one finished', ['done'], '1 item'],
    ['running, waiting and paused ones count as busy; failed and stopped ones as neither', ['downloading', 'queued', 'paused', 'done', 'error', 'stopped'], '3 downloading · 1 ready'],
  ])('%s', (_what, list, want) => {
    expect(downloadsLine(states(...list))).toBe(want);
  });
});

describe('the unread notifications line', () => {
  const film: OperatorNotification = { id: 1, type: 'REQUEST_AVAILABLE', title: 'Grown-up film arrived', data: { streamId: 7 } };
  const kidsFilm: OperatorNotification = { id: 2, type: 'REQUEST_AVAILABLE', title: 'Cartoon arrived', data: { streamId: 8 } };
  const reply: OperatorNotification = { id: 3, type: 'REQUEST_REPLY', title: 'We answered' };
  const opens = async (id: string | number) => (String(id) === '8' ? '/movies/detail?id=8' : null);

  it.each<[string, OperatorNotification[], boolean, number | null]>([
    ['the newest one', [film, kidsFilm, reply], false, 1],
    ['a kids profile skips a title its catalogue leaves out', [film, kidsFilm, reply], true, 2],
    ['a kids profile sees a notice about no title', [film, reply], true, 3],
    ['nothing a kids profile may see', [film], true, null],
    ['none unread', [], false, null],
  ])('%s', async (_what, unread, kids, want) => {
    expect((await newestShown(unread, kids, opens))?.id ?? null).toBe(want);
  });

  it.each<[number, OperatorNotification | null, string]>([
    [0, null, 'All caught up'],
    [2, { id: 1, type: 'x', title: ' <b>New</b> ' }, '2 unread · <b>New</b>'],
    [2, null, '2 unread · Notifications'],
  ])('%i unread', (count, newest, want) => {
    expect(unreadLine(count, newest)).toBe(want);
  });
});
