import { describe, expect, it } from 'vitest';
import { noticePageRestart, pageRestart } from './page-restart';

const page = (mark?: unknown) => ({ __NK_PAGE_RESTART__: mark }) as unknown as Window;

describe('a page loaded again after its process ended', () => {
  it.each([
    ['no mark: an ordinary load', undefined, null],
    ['the mark of a page that stopped answering', { reason: 'hung' }, 'hung'],
    ['a mark without a reason', {}, 'ended'],
    ['a mark that is no object', 'hung', null],
  ])('%s', (_what, mark, reason) => {
    expect(pageRestart(page(mark))?.reason ?? null).toBe(reason);
  });

  it('says so in one line, in the page’s language once it is loaded', async () => {
    const steps: string[] = [];
    let loaded = false;
    const deps = {
      ready: async () => {
        loaded = true;
      },
      text: () => (loaded ? 'relancé' : 'restarted'),
      show: (text: string) => steps.push(`show ${text}`),
      log: (m: string) => steps.push(m.includes('(hung)') ? 'logged' : m),
    };
    expect(await noticePageRestart(deps, page({ reason: 'hung' }))).toBe(true);
    expect(steps).toEqual(['logged', 'show relancé']);
    steps.length = 0;
    expect(await noticePageRestart(deps, page())).toBe(false);
    expect(steps).toEqual([]);
  });

  it('still says so when the language cannot be loaded', async () => {
    const shown: string[] = [];
    const deps = { ready: () => Promise.reject(new Error('offline')), text: () => 'restarted', show: (t: string) => shown.push(t), log: () => {} };
    await noticePageRestart(deps, page({ reason: 'crashed' }));
    expect(shown).toEqual(['restarted']);
  });
});
