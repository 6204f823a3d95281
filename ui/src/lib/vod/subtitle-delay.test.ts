import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSubtitleDelayControl, formatSubtitleDelay, isTypingTarget, type SubtitleDelayDeps } from './subtitle-delay';

/** The subtitle manager's side: a delay that moves only while a subtitle shows. */
function fakeSubtitles(start = 0) {
  let delay = start;
  let showing = true;
  const nudge = vi.fn((s: number) => {
    if (!showing) return null;
    delay = Math.round((delay + s) * 1000) / 1000;
    return delay;
  });
  return { nudge, hide: () => (showing = false), show: () => (showing = true), delay: () => delay };
}

function setup(start = 0, dialogId = 'movie-subtitle-delay-dialog') {
  const subs = fakeSubtitles(start);
  const shown: { title: string; duration?: number; dismissed: boolean }[] = [];
  const deps: SubtitleDelayDeps = {
    toast: (o) => {
      const entry = { title: o.title, duration: o.duration, dismissed: false };
      shown.push(entry);
      return () => void (entry.dismissed = true);
    },
    registerDialogFocus: vi.fn(),
  };
  const control = createSubtitleDelayControl({ dialogId, nudge: subs.nudge }, deps);
  const part = (role: string) => document.querySelector<HTMLElement>(`#${dialogId} [data-role="${role}"]`)!;
  const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, ...init });
    Object.defineProperty(e, 'target', { value: target });
    control.handleKeydown(e);
  };
  return { control, subs, shown, deps, part, key, open: () => shown.filter((s) => !s.dismissed) };
}

beforeEach(() => {
  document.body.replaceChildren();
});

describe('formatSubtitleDelay', () => {
  it.each([
    [0, '+0.0s'],
    [1.5, '+1.5s'],
    [-0.3, '-0.3s'],
    [0.04, '+0.0s'],
    [-0.04, '+0.0s'],
    [0.05, '+0.1s'],
    [-12.25, '-12.2s'],
    [3, '+3.0s'],
    [NaN, '+0.0s'],
  ])('%d reads %s', (v, text) => {
    expect(formatSubtitleDelay(v)).toBe(text);
  });
});

describe('isTypingTarget', () => {
  it.each<[string, () => Element | null, boolean]>([
    ['a text field', () => document.createElement('input'), true],
    ['a text area', () => document.createElement('textarea'), true],
    ['a choice list', () => document.createElement('select'), true],
    ['an editable block', () => Object.assign(document.createElement('div'), { contentEditable: 'true' }), true],
    ['a span inside an editable block', () => {
      const d = document.createElement('div');
      d.setAttribute('contenteditable', '');
      return d.appendChild(document.createElement('span'));
    }, true],
    ['a block marked not editable', () => {
      const d = document.createElement('div');
      d.setAttribute('contenteditable', 'false');
      return d;
    }, false],
    ['a button inside an open dialog', () => {
      const d = document.body.appendChild(document.createElement('dialog'));
      d.setAttribute('open', '');
      return d.appendChild(document.createElement('button'));
    }, true],
    ['a button inside a closed dialog', () => document.body.appendChild(document.createElement('dialog')).appendChild(document.createElement('button')), false],
    ['a plain button', () => document.createElement('button'), false],
    ['nothing', () => null, false],
  ])('%s → %s', (_name, make, expected) => {
    expect(isTypingTarget(make())).toBe(expected);
  });
});

describe('createSubtitleDelayControl', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('is unavailable and does nothing before a subtitle shows', () => {
    const { control, subs, key, shown } = setup();
    subs.hide();
    expect(control.available()).toBe(false);
    key('x');
    expect(shown).toEqual([]);
    subs.show();
    expect(control.available()).toBe(true);
    expect(subs.delay()).toBe(0);
  });

  it.each<[string, string, KeyboardEventInit, () => EventTarget, number]>([
    ['x', 'later', {}, () => document.body, 0.1],
    ['z', 'earlier', {}, () => document.body, -0.1],
    ['X', 'with Shift held', { shiftKey: true }, () => document.body, 0.1],
    ['Z', 'with Shift held', { shiftKey: true }, () => document.body, -0.1],
    ['x', 'with Ctrl held', { ctrlKey: true }, () => document.body, 0],
    ['z', 'with Alt held', { altKey: true }, () => document.body, 0],
    ['x', 'with Meta held', { metaKey: true }, () => document.body, 0],
    ['x', 'typed into a text field', {}, () => document.body.appendChild(document.createElement('input')), 0],
    ['y', 'another key', {}, () => document.body, 0],
  ])('%s %s moves the delay by %#', (k, _name, init, target, expected) => {
    const { key, subs } = setup();
    key(k, init, target());
    expect(subs.delay()).toBe(expected);
  });

  it('three quick presses of x show one toast at a time, the last one reading +0.3s', () => {
    const { key, shown, open } = setup();
    key('x');
    key('x');
    key('x');
    expect(shown.map((s) => s.title)).toEqual(['Subtitle delay +0.1s', 'Subtitle delay +0.2s', 'Subtitle delay +0.3s']);
    expect(open().map((s) => s.title)).toEqual(['Subtitle delay +0.3s']);
    expect(shown[2].duration).toBe(1_500);
  });

  it('builds its dialog once with its parts, labelled by its title', () => {
    const { control, part, deps } = setup(0.04);
    control.open();
    control.open();
    const dialogs = document.querySelectorAll('dialog');
    expect(dialogs).toHaveLength(1);
    const dialog = dialogs[0];
    expect(dialog.id).toBe('movie-subtitle-delay-dialog');
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute('aria-labelledby')).toBe('movie-subtitle-delay-dialog-title');
    expect(part('title').id).toBe('movie-subtitle-delay-dialog-title');
    expect(part('title').textContent).toBe('Subtitle delay');
    expect(part('minus').getAttribute('aria-label')).toBe('Show subtitles earlier');
    expect(part('plus').getAttribute('aria-label')).toBe('Show subtitles later');
    expect(part('reset').textContent).toBe('Reset');
    expect(part('close').textContent).toBe('Close');
    expect(part('value').getAttribute('role')).toBe('status');
    expect(part('value').getAttribute('aria-live')).toBe('polite');
    expect(part('value').textContent).toBe('+0.0s');
    expect((part('reset') as HTMLButtonElement).disabled).toBe(true);
    expect(deps.registerDialogFocus).toHaveBeenCalledTimes(1);
    expect(deps.registerDialogFocus).toHaveBeenCalledWith(dialog, { defaultElement: '#movie-subtitle-delay-dialog [data-role="minus"]' });
  });

  it('its buttons step without toasts; reset from -0.3 s steps by +0.3 s', () => {
    const { control, part, subs, shown } = setup(-0.3);
    control.open();
    expect(part('value').textContent).toBe('-0.3s');
    expect((part('reset') as HTMLButtonElement).disabled).toBe(false);
    part('reset').click();
    expect(subs.nudge).toHaveBeenLastCalledWith(0.3);
    expect(subs.delay()).toBe(0);
    expect(part('value').textContent).toBe('+0.0s');
    expect((part('reset') as HTMLButtonElement).disabled).toBe(true);
    part('plus').click();
    part('plus').click();
    part('minus').click();
    expect(part('value').textContent).toBe('+0.1s');
    expect(shown).toEqual([]);
  });

  it('with the dialog open and focused, z and x are left to it', () => {
    const { control, part, key, subs } = setup();
    control.open();
    key('x', {}, part('plus'));
    expect(subs.delay()).toBe(0);
  });

  it('without subtitles the buttons and reset do nothing', () => {
    const { control, part, subs } = setup(0.5);
    control.open();
    subs.hide();
    part('plus').click();
    part('reset').click();
    expect(subs.delay()).toBe(0.5);
    expect(part('value').textContent).toBe('+0.5s');
  });

  it('the close button and a click on the backdrop close it; a removed dialog comes back', () => {
    const { control, part } = setup();
    control.open();
    const dialog = document.querySelector('dialog')!;
    part('close').click();
    expect(dialog.open).toBe(false);
    control.open();
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dialog.open).toBe(false);
    dialog.remove();
    control.open();
    expect(document.querySelector('dialog')).toBe(dialog);
    expect(dialog.open).toBe(true);
  });
});
