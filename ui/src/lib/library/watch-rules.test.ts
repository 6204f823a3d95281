// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chooseEpisode, episodeAfter, formatClock, parseStartParam, resumePosition, seasonsFrom, type Season } from './watch-rules';

describe('where a title resumes', () => {
  it.each([
    ['nothing saved', null, null],
    ['a false start under ten seconds', { position: 9, duration: 5400, completed: false }, null],
    ['halfway through', { position: 2700, duration: 5400, completed: false }, 2700],
    ['duration unknown', { position: 600, duration: 0, completed: false }, 600],
    ['watched to the end credits (95 %)', { position: 5130, duration: 5400, completed: false }, null],
    ['marked completed', { position: 100, duration: 5400, completed: true }, null],
    ['a broken record', { position: Number.NaN, duration: 5400, completed: false }, null],
  ])('%s', (_what, entry, want) => {
    expect(resumePosition(entry)).toBe(want);
  });
});

describe('the "t" parameter and positions as text', () => {
  it.each([
    ['95', 95],
    ['12.5', 12.5],
    ['0', 0],
    ['', null],
    ['-5', null],
    ['1e3', null],
    ['abc', null],
    [null, null],
  ])('t=%s', (value, want) => {
    expect(parseStartParam(value)).toBe(want);
  });

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [754, '12:34'],
    [3723, '1:02:03'],
    [-4, '0:00'],
  ])('%s s reads %s', (s, want) => {
    expect(formatClock(s)).toBe(want);
  });
});

const EPISODES = {
  '2': [
    { id: '21', episode_num: 2, title: 'Two-two', container_extension: 'mkv' },
    { id: '20', episode_num: 1, title: 'Two-one' },
  ],
  '0': [{ id: '1', episode_num: 1, title: 'Special' }],
  '1': [
    { id: '11', episode_num: 1, title: 'One-one', info: { duration_secs: 1500, movie_image: 'https://img/e.jpg' } },
    { episode_num: 2, title: 'no id' },
    { id: '12', episode_num: 2, title: 'One-two', info: { duration: '00:42:10' } },
  ],
};

describe('seasons and episodes', () => {
  const seasons = seasonsFrom(EPISODES);

  it('orders seasons by number with the specials last, episodes by number, and drops episodes without an id', () => {
    expect(seasons.map((s) => [s.key, s.episodes.map((e) => e.id)])).toEqual([
      ['1', ['11', '12']],
      ['2', ['20', '21']],
      ['0', ['1']],
    ]);
  });

  it('reads the extension, the duration and the picture of an episode', () => {
    const [s1, s2] = seasons;
    expect([s1.episodes[0].duration, s1.episodes[1].duration, s1.episodes[0].image]).toEqual([1500, 2530, 'https://img/e.jpg']);
    expect([s2.episodes[1].extension, s2.episodes[0].extension]).toEqual(['mkv', 'mp4']);
  });

  it('follows an episode with the next one, across the season boundary', () => {
    expect(episodeAfter(seasons, '12')?.id).toBe('20');
    expect(episodeAfter(seasons, '1')).toBeNull();
  });
});

describe('which episode the play button plays', () => {
  const seasons: Season[] = seasonsFrom(EPISODES);
  const progress = (entries: Record<string, { position: number; duration: number; completed?: boolean; updatedAt: number }>) => (id: string) =>
    entries[id] ? { completed: false, ...entries[id] } : null;

  it.each([
    ['nothing watched: the first episode', {}, ['11', 0, 'start']],
    ['the last watched is unfinished: it resumes', { '11': { position: 300, duration: 1500, updatedAt: 5 }, '20': { position: 100, duration: 1500, updatedAt: 9 } }, ['20', 100, 'resume']],
    ['a false start on the last watched replays it from 0', { '12': { position: 4, duration: 2500, updatedAt: 9 } }, ['12', 0, 'resume']],
    ['the last watched is finished: the one after it, in the next season', { '12': { position: 2500, duration: 2500, completed: true, updatedAt: 9 } }, ['20', 0, 'next']],
    ['finished at 95 % without the mark: the next one', { '20': { position: 1440, duration: 1500, updatedAt: 9 } }, ['21', 0, 'next']],
    ['an earlier unfinished episode does not win over the newer finished one', { '11': { position: 300, duration: 1500, updatedAt: 1 }, '20': { position: 1500, duration: 1500, completed: true, updatedAt: 9 } }, ['21', 0, 'next']],
    ['the last episode finished: the series starts over', { '1': { position: 60, duration: 60, completed: true, updatedAt: 9 } }, ['11', 0, 'start']],
  ])('%s', (_what, entries, [id, position, reason]) => {
    const c = chooseEpisode(seasons, progress(entries as never));
    expect([c?.episode.id, c?.position, c?.reason]).toEqual([id, position, reason]);
  });

  it('has nothing to play without episodes', () => {
    expect(chooseEpisode([], () => null)).toBeNull();
  });
});
