import { afterEach, describe, expect, it } from 'vitest';
import type { FailurePanel } from './context';
import FailurePanelView from './FailurePanel.svelte';
import type { Mounted } from './mounted.svelte';
import { letGo, show as mountShown } from '../../test/views';
import { failureView, type FailureView } from './screen-view';

// Message keys come back as themselves, with their parameters, so the test reads which was used.
const t = (key: string, params?: Record<string, string | number>) => (params ? `${key} ${JSON.stringify(params)}` : key);

let shown: Mounted<{ view: FailureView }> | null = null;
afterEach(letGo);

function show(p: FailurePanel, translate = t): HTMLElement {
  const { view, box } = mountShown(FailurePanelView, { view: failureView(p, translate) });
  shown = view;
  return box.querySelector<HTMLElement>('[data-playback-failure]')!;
}

const panel = (over: Partial<FailurePanel> = {}): FailurePanel => ({
  title: 'stream.error.cantPlayTitle',
  reason: 'detail.error.connectionLimitN',
  reasonParams: { max: 2 },
  channelName: 'News',
  buttons: [],
  ...over,
});

describe('the failure panel', () => {
  it('puts the primary action first, focuses it, and runs what is pressed', () => {
    const ran: string[] = [];
    const button = (label: string, primary: boolean) => ({ label, primary, run: () => void ran.push(label) });
    const el = show(panel({ buttons: [button('common.retry', false), button('stream.audioFix.action', true)] }));
    const actions = Array.from(el.querySelectorAll('button'), (b) => b.dataset.action);
    expect(actions).toEqual(['stream.audioFix.action', 'common.retry']);
    expect(document.activeElement?.getAttribute('data-action')).toBe('stream.audioFix.action');
    el.querySelector<HTMLElement>('[data-action="common.retry"]')!.click();
    expect(ran).toEqual(['common.retry']);
  });

  it.each<[string, Partial<FailurePanel>, (string | null)[]]>([
    ['a failure: title, channel, reason with its key', {}, ['stream.error.cantPlayTitle', 'News', 'detail.error.connectionLimitN {"max":2}', 'detail.error.connectionLimitN']],
    ['a released channel: the channel alone', { title: '', reason: '' }, [null, 'News', null, null]],
  ])('%s', (_what, over, want) => {
    const el = show(panel(over));
    const text = (sel: string) => el.querySelector(sel)?.textContent ?? null;
    expect([text('.nk-failure__title'), text('.nk-failure__channel'), text('[data-failure-reason]'), el.querySelector('[data-failure-reason]')?.getAttribute('data-failure-reason') ?? null]).toEqual(want);
  });

  it('shows a channel named like markup as text', () => {
    const el = show(panel({ channelName: '<img src=x onerror="window.__nkPwned=1">' }));
    expect([el.querySelector('.nk-failure__channel')!.textContent, el.querySelectorAll('img').length]).toEqual(['<img src=x onerror="window.__nkPwned=1">', 0]);
  });

  it("takes the diagnostic's reason in place of its own", () => {
    const el = show(panel());
    shown!.set({ view: { ...shown!.props.view, reason: { text: 'The server answered 404', kind: 'diagnostic' } } });
    const reason = el.querySelector('[data-failure-reason]')!;
    expect([reason.textContent, reason.getAttribute('data-failure-reason')]).toEqual(['The server answered 404', 'diagnostic']);
  });

  it('names the HEVC offer even before its words have loaded', () => {
    const el = show(panel({ buttons: [{ label: 'hevc.enable', primary: true, run: () => {} }] }), () => '');
    expect(el.querySelector('[data-action="hevc.enable"]')!.textContent).toBe('Enable HEVC playback');
  });
});
