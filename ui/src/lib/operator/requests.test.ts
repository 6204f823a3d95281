import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  class PanelError extends Error {
    constructor(readonly status: number, readonly code?: string) {
      super(`HTTP ${status}`);
    }
  }
  return { PanelError, api: vi.fn(), events: [] as string[], toasts: [] as string[] };
});
vi.mock('./panel', () => ({ PanelError: fake.PanelError, panelApi: fake.api }));
vi.mock('./events', () => ({ trackEvent: (n: string) => fake.events.push(n) }));
vi.mock('../desktop/app-version', () => ({ appVersion: async () => '1.8.0' }));
vi.mock('../shell/toasts', () => ({
  toastError: (s: string) => fake.toasts.push(`error:${s}`),
  toastSuccess: (s: string) => fake.toasts.push(`ok:${s}`),
}));

import {
  badgeText, openReportDialog, pollNotifications, reportDevice, repaintBadges, resetRequestsForTests,
  sendContentRequest, sendReport, setUnreadCount,
} from './requests';

const bodyOf = (call: number) => JSON.parse(String((fake.api.mock.calls[call][1] as RequestInit).body)) as Record<string, unknown>;

beforeEach(() => {
  fake.api.mockReset();
  fake.events = [];
  fake.toasts = [];
  resetRequestsForTests();
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.setAttribute('open', ''); };
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('requests', () => {
  it.each([
    ['available', async () => ({ available: true, streamId: 5, name: 'Film' }), { kind: 'available', streamId: 5, name: 'Film' }, ['request_sent']],
    ['merged', async () => ({ merged: true }), { kind: 'requested', merged: true }, ['request_sent']],
    ['nobody signed in', async () => null, { kind: 'requested', merged: false }, ['request_sent']],
    ['daily limit', async () => Promise.reject(new fake.PanelError(400, 'DAILY_LIMIT')), { kind: 'dailyLimit' }, []],
  ])('%s', async (_name, answer, outcome, events) => {
    fake.api.mockImplementation(answer);
    expect(await sendContentRequest({ type: 'LIVE', name: 'x' })).toEqual(outcome);
    expect(fake.events).toEqual(events);
  });

  it('throws other failures', async () => {
    fake.api.mockRejectedValue(new fake.PanelError(500));
    await expect(sendContentRequest({ type: 'LIVE', name: 'x' })).rejects.toThrow('HTTP 500');
  });
});

describe('reports', () => {
  it('sends the first 500 characters of the trimmed text and leaves an empty text out', async () => {
    fake.api.mockResolvedValue(null);
    expect(await sendReport('NO_SOUND', `   ${'a'.repeat(700)}  `, { streamId: 9, episodeId: '' })).toBe('sent');
    expect(bodyOf(0)).toMatchObject({ category: 'NO_SOUND', text: 'a'.repeat(500), streamId: 9, context: { appVersion: '1.8.0' } });
    expect(bodyOf(0)).not.toHaveProperty('episodeId');
    await sendReport('OTHER', '   ');
    expect(bodyOf(1)).not.toHaveProperty('text');
  });

  it.each([
    [403, undefined, 'blocked', false],
    [400, 'DAILY_LIMIT', 'dailyLimit', true],
  ])('a %i refusal answers %s', async (status, code, outcome, staysOpen) => {
    fake.api.mockRejectedValue(new fake.PanelError(status, code));
    expect(await sendReport('OTHER', '')).toBe(outcome);
    openReportDialog({}, '<img src=x onerror=alert(1)>');
    const dialog = document.getElementById('nk-report-dialog')!;
    expect(dialog.querySelector('img')).toBeNull();
    expect(dialog.querySelectorAll('input[name="category"]')).toHaveLength(8);
    dialog.querySelector<HTMLButtonElement>('.nk-report__send')!.click();
    await vi.waitFor(() => expect(fake.toasts).toHaveLength(1));
    expect(!!document.getElementById('nk-report-dialog')).toBe(staysOpen);
  });

  it('closed by Escape, leaves the page and gives the focus back to what opened it', async () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    openReportDialog();
    const dialog = document.getElementById('nk-report-dialog') as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    dialog.querySelector<HTMLTextAreaElement>('textarea')!.focus();
    // What the engine does on Escape: the dialog closes without any of its buttons.
    dialog.close();
    await vi.waitFor(() => expect(document.getElementById('nk-report-dialog')).toBeNull());
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Linux; Android 12; AFTKA)', 'android-tv'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
  ])('device of %s', (ua, device) => {
    expect(reportDevice(ua)).toBe(device);
  });
});

describe('notifications', () => {
  it('shows 99+ above 99 and hides the badge at 0', () => {
    document.body.innerHTML = '<a href="/notifications">N</a><a data-nav-link href="/my">My</a>';
    setUnreadCount(150);
    expect(document.querySelector('[data-notif-badge]')?.textContent).toBe('99+');
    expect(document.querySelector<HTMLElement>('[data-notif-dot]')!.hidden).toBe(false);
    setUnreadCount(-3);
    repaintBadges();
    expect(document.querySelectorAll('[data-notif-badge]')).toHaveLength(1);
    expect(document.querySelector<HTMLElement>('[data-notif-badge]')!.hidden).toBe(true);
    expect(badgeText(99)).toBe('99');
  });

  it('polls again only after 60 s unless forced', async () => {
    vi.useFakeTimers();
    fake.api.mockResolvedValue([{ id: 1, type: 'REQUEST_REPLY', title: 'x' }]);
    await pollNotifications(true);
    vi.advanceTimersByTime(30_000);
    await pollNotifications();
    expect(fake.api).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(31_000);
    await pollNotifications();
    expect(fake.api).toHaveBeenCalledTimes(2);
    expect(fake.api).toHaveBeenLastCalledWith('/notifications?unread=1');
  });
});
