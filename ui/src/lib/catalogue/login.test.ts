import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n/index';
import { cleanAccessCode, initLoginPage, signInErrorStatus, type LoginDeps } from './login';
import type { PlaylistEntry } from './types';

function page(): void {
  document.body.innerHTML = `<form id="activation-form"><input id="code"><button type="button" id="pasteBtn" hidden></button>
    <p id="status" hidden></p><button type="submit" id="submitBtn"><span id="submitLabel">Activate</span></button></form>`;
}
const field = () => document.getElementById('code') as HTMLInputElement;
const status = () => document.getElementById('status')!;

type Spied = { [K in keyof LoginDeps]: LoginDeps[K] & ReturnType<typeof vi.fn> };
function deps(over: Partial<LoginDeps> = {}): Spied {
  const stored: PlaylistEntry[] = [];
  return {
    tryActivationCode: vi.fn(async () => ({ accessToken: 'a', refreshToken: 'r' })),
    keepPanelSession: vi.fn(async () => {}),
    ensurePlaybackToken: vi.fn(async () => 'tok'),
    getEntries: vi.fn(async () => stored),
    addEntry: vi.fn(async (f: Partial<PlaylistEntry>) => ({ _id: 'new', addedAt: 0, title: '', type: 'xtream', ...f })),
    updateEntry: vi.fn(async () => null),
    signOut: vi.fn(async () => []),
    clearEpgCache: vi.fn(async () => {}),
    canReadClipboard: vi.fn(() => true),
    readClipboardText: vi.fn(async () => ''),
    navigate: vi.fn(),
    signInKeeping: vi.fn(async () => 'kept' as const),
    ...over,
  } as never;
}

beforeEach(() => {
  page();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('cleanAccessCode', () => {
  it.each([
    [' AB12-cd34\n', 'AB12-cd34'],
    ['AB\u200b12\u200f\u202a\u202e\u2066\u2069\ufeff', 'AB12'],
    ['A B\tC\u00a0D', 'ABCD'],
    ['ÀbC', 'ÀbC'],
  ])('%j', (input, want) => expect(cleanAccessCode(input)).toBe(want));
});

describe('signInErrorStatus', () => {
  const err = (status: number | undefined, body?: unknown, retryAfter?: number) => ({ status, body, retryAfter });
  const cases: [string, unknown, string, string][] = [
    ['expired with a date', err(403, { message: 'Subscription expired on 2025-03-01' }), 'expired', `This subscription expired on ${new Date(2025, 2, 1).toLocaleDateString('en')}. Renew it to keep watching.`],
    ['expired by code', err(403, { code: 'subscription_expired' }), 'expired', 'This subscription has expired. Renew it to keep watching.'],
    ['disabled', err(403, { message: 'subscription disabled by staff' }), 'expired', 'This subscription is disabled. Contact your provider.'],
    ['banned', err(403, { code: 'subscription_banned' }), 'expired', 'This subscription has been blocked. Contact your provider.'],
    ['inactive by code only', err(403, { code: 'account_inactive' }), 'expired', 'This account is inactive. Contact your provider.'],
    ['inactive as a message is not', err(403, { message: 'account_inactive' }), 'unavailable', 'Something went wrong (error 403). Try again in a moment.'],
    ['429 with Retry-After 30', err(429, {}, 30), 'unavailable', 'Too many attempts. Try again in 30 s.'],
    ['429 without it', err(429), 'unavailable', 'Too many attempts. Try again in 60 s.'],
    ['rate_limited by code', err(400, { code: 'rate_limited' }), 'unavailable', 'Too many attempts. Try again in 60 s.'],
    ['401', err(401), 'unavailable', "That code isn't valid. Check it and try again."],
    ['400', err(400), 'unavailable', "That code isn't valid. Check it and try again."],
    ['no status (network)', new TypeError('Failed to fetch'), 'unavailable', "The service isn't available right now. Check your connection and try again."],
    ['502', err(502), 'unavailable', "The service isn't available right now. Check your connection and try again."],
    ['500', err(500), 'unavailable', 'Something went wrong (error 500). Try again in a moment.'],
  ];
  it.each(cases)('%s', (_what, e, kind, text) => expect(signInErrorStatus(e)).toEqual({ kind, text }));

  it('formats the date for the active language', async () => {
    await setLocale('fr');
    const s = signInErrorStatus(err(403, { message: 'subscription expired 2025-03-01' }));
    expect(s.text).toContain(new Date(2025, 2, 1).toLocaleDateString('fr'));
    await setLocale('en');
  });
});

describe('the page', () => {
  it('an empty field asks for the code without any request', async () => {
    const d = deps();
    const submit = initLoginPage(document, d);
    field().value = ' \u200b ';
    await submit();
    expect(d.tryActivationCode).not.toHaveBeenCalled();
    expect(status().hidden).toBe(false);
    expect(status().textContent).toBe('Enter your activation code.');
    expect(status().classList.contains('nk-status--unavailable')).toBe(true);
    expect(field().getAttribute('aria-invalid')).toBe('true');
    field().dispatchEvent(new Event('input'));
    expect([status().hidden, field().hasAttribute('aria-invalid')]).toEqual([true, false]);
  });

  it('a refused code shows its status, keeps the stored playlists and leaves the busy state', async () => {
    const d = deps({ tryActivationCode: vi.fn(async () => Promise.reject({ status: 401 })) });
    const submit = initLoginPage(document, d);
    field().value = 'BAD';
    await submit();
    expect(status().textContent).toBe("That code isn't valid. Check it and try again.");
    expect([d.addEntry.mock.calls.length, d.signOut.mock.calls.length, d.updateEntry.mock.calls.length]).toEqual([0, 0, 0]);
    const button = document.getElementById('submitBtn') as HTMLButtonElement;
    expect([button.disabled, field().readOnly, document.getElementById('submitLabel')!.textContent]).toEqual([false, false, 'Activate']);
  });

  it('a slow playback token holds the page at most 5 s, then it goes home', async () => {
    vi.useFakeTimers();
    const d = deps({ ensurePlaybackToken: vi.fn(() => new Promise<string>(() => {})) });
    const submit = initLoginPage(document, d);
    field().value = 'GOOD';
    const done = submit();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(status().hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(status().textContent).toBe('Connected. Account is active.');
    expect(d.navigate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(400);
    expect(d.navigate).toHaveBeenCalledWith('/');
    // Done: further submits are ignored.
    await submit();
    expect(d.tryActivationCode).toHaveBeenCalledTimes(1);
  });

  it('a sign-out that could not wipe everything stops with the unavailable status', async () => {
    const other = { _id: 'old', addedAt: 0, type: 'xtream', title: '', password: 'OLD' } as PlaylistEntry;
    const d = deps({ getEntries: vi.fn(async () => [other]), signOut: vi.fn(async () => ['cache', 'cookies']) });
    const submit = initLoginPage(document, d);
    field().value = 'NEW';
    await submit();
    expect(d.addEntry).not.toHaveBeenCalled();
    expect(status().textContent).toBe("The service isn't available right now. Check your connection and try again.");
    expect(JSON.stringify((console.error as unknown as ReturnType<typeof vi.fn>).mock.calls)).not.toContain('NEW');
  });

  it.each([
    ['the stored code again keeps its entry', 'SAME', 'kept'],
    ['a new code', 'NEW', 'new'],
  ])('%s, and the guide of the signed-in entry is cleared', async (_what, code, id) => {
    const stored = { _id: 'kept', addedAt: 0, type: 'xtream', title: '', password: 'SAME' } as PlaylistEntry;
    const d = deps({ getEntries: vi.fn(async () => [stored]) });
    const submit = initLoginPage(document, d);
    field().value = code;
    await submit();
    expect(d.clearEpgCache.mock.calls).toEqual([[id]]);
    expect(d.clearEpgCache.mock.invocationCallOrder[0]).toBeLessThan(d.keepPanelSession.mock.invocationCallOrder[0]);
  });

  it('paste fills the field and submits; an empty clipboard says so', async () => {
    const d = deps({ readClipboardText: vi.fn(async () => '') });
    initLoginPage(document, d);
    const paste = document.getElementById('pasteBtn') as HTMLButtonElement;
    expect(paste.hidden).toBe(false);
    paste.click();
    await vi.waitFor(() => expect(status().textContent).toBe("There's nothing to paste. Copy your code first, or type it in."));
    d.readClipboardText.mockResolvedValue(' PASTED\n');
    paste.click();
    await vi.waitFor(() => expect(d.tryActivationCode).toHaveBeenCalledWith('PASTED'));
  });

  it('a sign-in kept for this run only says so and waits for the user; one not kept at all is no sign-in', async () => {
    const run = deps({ signInKeeping: vi.fn(async () => 'run' as const) });
    let submit = initLoginPage(document, run);
    field().value = 'GOOD';
    await submit();
    expect(status().textContent).toContain("can't remember the sign-in after it closes");
    expect(status().textContent).not.toContain('Connected');
    expect(status().classList.contains('nk-status--expired')).toBe(true);
    const go = document.getElementById('continueBtn') as HTMLButtonElement;
    expect([go.textContent, (document.getElementById('submitBtn') as HTMLButtonElement).hidden]).toEqual(['Continue', true]);
    expect(run.navigate).not.toHaveBeenCalled();
    go.click();
    expect(run.navigate).toHaveBeenCalledWith('/');

    page();
    const lost = deps({ signInKeeping: vi.fn(async () => 'lost' as const) });
    submit = initLoginPage(document, lost);
    field().value = 'GOOD';
    await submit();
    expect(status().textContent).toBe("You're signed in, but the sign-in couldn't be saved: the keyring refused it. Unlock your keyring, then try again.");
    expect([(document.getElementById('submitBtn') as HTMLButtonElement).disabled, document.getElementById('continueBtn')]).toEqual([false, null]);
    await submit();
    expect(lost.tryActivationCode).toHaveBeenCalledTimes(2);
  });

  it('the same code again keeps the account whose code was not kept; a page sent back asks for it', async () => {
    const unkept = { _id: 'kept-id', addedAt: 0, type: 'xtream', title: '', username: 'GOOD', password: '' } as PlaylistEntry;
    const d = deps({ getEntries: vi.fn(async () => [unkept]) });
    history.replaceState(null, '', '/login?again');
    const submit = initLoginPage(document, d);
    expect(status().textContent).toBe("Your sign-in wasn't kept after Pelu TV closed. Enter your activation code again.");
    field().value = 'GOOD';
    await submit();
    expect(d.signOut).not.toHaveBeenCalled();
    expect(d.updateEntry).toHaveBeenCalledWith('kept-id', expect.objectContaining({ password: 'GOOD' }));
    history.replaceState(null, '', '/');
  });
});
