import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast, toastError, toastSuccess, toastWarn } from './index';

const container = () => document.getElementById('_nk_toast_container');
const items = () => Array.from(container()?.querySelectorAll('li.nk-toast') ?? []) as HTMLLIElement[];
const live = () => items().filter((el) => !el.classList.contains('is-leaving'));
const titles = (list: HTMLElement[]) => list.map((el) => el.querySelector('.nk-toast__title')!.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  document.getElementById('_nk_toast_styles')?.remove();
});

afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
});

describe('showing toasts', () => {
  it('shows nothing without a title and returns a harmless dismiss', () => {
    const dismiss = toast({ title: '' });
    expect(container()).toBeNull();
    expect(() => dismiss()).not.toThrow();
  });

  it('inserts title and description as text, never as markup', () => {
    toast({ title: '<img src=x onerror=alert(1)>', description: 'line 1\n<b>line 2</b>' });
    const [el] = items();
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('.nk-toast__title')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(el.querySelector('.nk-toast__desc')!.textContent).toBe('line 1\n<b>line 2</b>');
    expect(document.getElementById('_nk_toast_styles')).not.toBeNull();
    expect(container()!.getAttribute('role')).toBe('region');
    expect(container()!.getAttribute('data-i18n-attr')).toBe('aria-label:common.notifications');
  });

  it.each([
    [toastSuccess, 'nk-toast--success', 'status', 'polite'],
    [toastWarn, 'nk-toast--warn', 'status', 'polite'],
    [toastError, 'nk-toast--error', 'alert', 'assertive'],
  ] as const)('%o marks its variant and urgency', (fn, cls, role, live) => {
    fn('Title');
    const [el] = items();
    expect(el.classList.contains(cls)).toBe(true);
    expect(el.getAttribute('role')).toBe(role);
    expect(el.getAttribute('aria-live')).toBe(live);
  });

  it('shows the action button only with both label and handler, and closes after it runs', () => {
    const onClick = vi.fn();
    toast({ title: 'A', action: { label: 'Undo', onClick } });
    toast({ title: 'B', action: { label: '', onClick } });
    const [a, b] = items();
    expect(b.querySelector('.nk-toast__action')).toBeNull();
    (a.querySelector('.nk-toast__action') as HTMLButtonElement).click();
    expect(onClick).toHaveBeenCalledOnce();
    expect(a.classList.contains('is-leaving')).toBe(true);
  });

  it('creates a new container after a page swap removed the old one', () => {
    toast({ title: 'A' });
    container()!.remove();
    document.getElementById('_nk_toast_styles')!.remove();
    toast({ title: 'B' });
    expect(titles(items())).toEqual(['B']);
    expect(document.getElementById('_nk_toast_styles')).not.toBeNull();
  });
});

describe('timing', () => {
  it('leaves after 4 s by default and is removed after its leave animation', () => {
    toast({ title: 'A' });
    expect(items()[0].querySelector('.nk-toast__progress')).not.toBeNull();
    vi.advanceTimersByTime(3999);
    expect(live()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(live()).toHaveLength(0);
    expect(items()).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(items()).toHaveLength(0);
  });

  it('keeps a toast of duration 0 until it is dismissed, without a progress bar', () => {
    const dismiss = toast({ title: 'A', duration: 0 });
    expect(items()[0].querySelector('.nk-toast__progress')).toBeNull();
    vi.advanceTimersByTime(600_000);
    expect(live()).toHaveLength(1);
    dismiss();
    vi.advanceTimersByTime(1000);
    expect(items()).toHaveLength(0);
  });

  it.each([
    // [hover starts, hover ends, toast still live just before, leaves at]
    { enter: 1000, leave: 2000, leavesAt: 4000 },
    { enter: 1000, leave: 11_000, leavesAt: 11_400 },
    { enter: 3800, leave: 3900, leavesAt: 4300 },
  ])('hovered from $enter to $leave ms, it leaves at $leavesAt ms', ({ enter, leave, leavesAt }) => {
    toast({ title: 'A' });
    const [el] = items();
    vi.advanceTimersByTime(enter);
    el.dispatchEvent(new Event('pointerenter'));
    vi.advanceTimersByTime(leave - enter);
    expect(live()).toHaveLength(1);
    el.dispatchEvent(new Event('pointerleave'));
    vi.advanceTimersByTime(leavesAt - leave - 1);
    expect(live()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(live()).toHaveLength(0);
  });

  it('pauses while the focus is inside and resumes when it leaves the toast', () => {
    toast({ title: 'A', action: { label: 'Go', onClick: () => {} } });
    const [el] = items();
    const action = el.querySelector('.nk-toast__action') as HTMLButtonElement;
    const close = el.querySelector('.nk-toast__close') as HTMLButtonElement;
    action.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    vi.advanceTimersByTime(10_000);
    expect(live()).toHaveLength(1);
    action.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: close }));
    vi.advanceTimersByTime(10_000);
    expect(live()).toHaveLength(1);
    close.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: document.body }));
    vi.advanceTimersByTime(400);
    expect(live()).toHaveLength(0);
  });
});

describe('the stack', () => {
  it('keeps at most four: a fifth dismisses the oldest', () => {
    for (const title of ['1', '2', '3', '4', '5']) toast({ title, duration: 0 });
    expect(titles(live())).toEqual(['2', '3', '4', '5']);
  });

  it('passes over the oldest toast while it holds the keyboard focus', () => {
    for (const title of ['1', '2', '3', '4']) toast({ title, duration: 0 });
    (items()[0].querySelector('.nk-toast__close') as HTMLButtonElement).focus();
    toast({ title: '5', duration: 0 });
    expect(titles(live())).toEqual(['1', '3', '4', '5']);
  });

  it('gives older toasts depth classes, recomputed as toasts come and go', () => {
    const dismissals = ['1', '2', '3', '4'].map((title) => toast({ title, duration: 0 }));
    const depth = () => live().map((el) => [...el.classList].find((c) => c.startsWith('is-depth-')) ?? '-');
    expect(depth()).toEqual(['is-depth-3', 'is-depth-2', 'is-depth-1', '-']);
    dismissals[3]();
    expect(depth()).toEqual(['is-depth-2', 'is-depth-1', '-']);
  });

  it('removes a toast once however often its dismiss is called, leaving the others alone', () => {
    const a = toast({ title: 'A', duration: 0 });
    toast({ title: 'B', duration: 0 });
    a();
    a();
    vi.advanceTimersByTime(1000);
    a();
    expect(titles(items())).toEqual(['B']);
    expect(live()).toHaveLength(1);
  });
});

describe('fullscreen', () => {
  it('shows toasts inside the fullscreen element and moves them back to the body after', () => {
    const player = document.createElement('div');
    document.body.appendChild(player);
    let fs: Element | null = player;
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => fs });
    toast({ title: 'A', duration: 0 });
    expect(container()!.parentElement).toBe(player);
    fs = null;
    document.dispatchEvent(new Event('fullscreenchange'));
    expect(container()!.parentElement).toBe(document.body);

    // A video element itself in fullscreen cannot show children: the body keeps them.
    const video = document.createElement('video');
    document.body.appendChild(video);
    fs = video;
    document.dispatchEvent(new Event('fullscreenchange'));
    expect(container()!.parentElement).toBe(document.body);
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;
  });
});
