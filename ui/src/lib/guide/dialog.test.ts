import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDuration, openProgrammeDialog, PROGRAMME_DIALOG_ID, type ProgrammeDialogInput } from './dialog';

const H = 3_600_000;
const NOW = Date.UTC(2024, 2, 1, 12);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  document.getElementById(PROGRAMME_DIALOG_ID)?.remove();
  vi.useRealTimers();
});

const part = (role: string) => document.querySelector<HTMLElement>(`#${PROGRAMME_DIALOG_ID} [data-role="${role}"]`)!;
const shown = () =>
  [...document.querySelectorAll<HTMLElement>(`#${PROGRAMME_DIALOG_ID} [data-action]`)].filter((b) => !b.hidden).map((b) => b.dataset.action);

describe('programme dialog', () => {
  it('shows provider text as text only', () => {
    openProgrammeDialog({
      title: '<img src=x onerror="window.__pwned=1">',
      desc: '<script>window.__pwned=2</script>\n\n<b>second</b>',
      start: NOW - H,
      stop: NOW + H,
      channelName: '<i>Chan</i>',
    });
    const dialog = document.getElementById(PROGRAMME_DIALOG_ID)!;
    expect(dialog.querySelectorAll('img, script, b, i')).toHaveLength(0);
    expect(part('title').textContent).toBe('<img src=x onerror="window.__pwned=1">');
    expect([...part('desc').querySelectorAll('p')].map((p) => p.textContent)).toEqual(['<script>window.__pwned=2</script>', '<b>second</b>']);
    expect(part('meta').textContent).toBe('<i>Chan</i> · Live now');
    expect(part('time').textContent).toMatch(/ · 2h$/);
  });

  const base = { title: 'T', start: NOW - H, stop: NOW + H };
  const act = () => {};
  it.each<[string, ProgrammeDialogInput, string[]]>([
    ['live with a channel: watch', { ...base, channelId: 7 }, ['watch']],
    ['live with the archive: watch and from the start', { ...base, channelId: 7, onWatchFromStart: act }, ['watch', 'watch-from-start']],
    ['live without channel or action: nothing', { ...base }, []],
    ['ended with replay', { ...base, start: NOW - 2 * H, stop: NOW - H, onCatchup: act, channelId: 7 }, ['catchup']],
    ['ended without archive', { ...base, start: NOW - 2 * H, stop: NOW - H, channelId: 7 }, []],
    ['upcoming: no action', { ...base, start: NOW + H, stop: NOW + 2 * H, onWatch: act, onCatchup: act }, []],
  ])('%s', (_n, input, actions) => {
    openProgrammeDialog(input);
    expect(shown()).toEqual(actions);
    expect(part('footer').hidden).toBe(actions.length === 0);
  });

  it('runs the chosen action once and closes', () => {
    const onCatchup = vi.fn();
    openProgrammeDialog({ ...base, start: NOW - 2 * H, stop: NOW - H, onCatchup, desc: '' });
    expect(part('desc').textContent).toBe('No description available.');
    document.querySelector<HTMLElement>(`#${PROGRAMME_DIALOG_ID} [data-action="catchup"]`)!.click();
    expect(onCatchup).toHaveBeenCalledTimes(1);
    expect(document.getElementById(PROGRAMME_DIALOG_ID)!.hasAttribute('open')).toBe(false);
  });

  it.each([
    [0, ''],
    [30_000, '1m'],
    [45 * 60_000, '45m'],
    [H, '1h'],
    [90 * 60_000, '1h 30m'],
    [-H, ''],
  ])('duration of %i ms is %j', (ms, text) => expect(formatDuration(NOW, NOW + ms)).toBe(text));
});
