/**
 * The page script of /login: the access code the operator issued signs the device in, is
 * turned into the operator playlist entry, and the page goes home. A code other than the
 * stored account's signs the device out first.
 */
import { PRODUCT_NAME } from '../base/index';
import { getActiveLocale, t } from '../i18n/index';
import {
  ensurePlaybackToken,
  keepPanelSession,
  PANEL_SESSION_RECORD,
  signInKeeping,
  tryActivationCode,
  type PanelSession,
} from '../operator/index';
import { canReadClipboard, logger, readClipboardText } from '../shell/index';
import { clearEpgCache } from './above';
import { addEntry, getEntries, PANEL_SERVER_URL, signOut, updateEntry } from './playlists';
import type { PlaylistEntry } from './types';

export type StatusKind = 'info' | 'active' | 'expired' | 'unavailable';

export interface SignInStatus {
  kind: StatusKind;
  text: string;
}

export const PLAYBACK_TOKEN_WAIT_MS = 5_000;
export const LEAVE_DELAY_MS = 400;
const WELCOME_FLAG = 'nk_welcome';
const STATUS_KINDS: StatusKind[] = ['info', 'active', 'expired', 'unavailable'];

// White space, and the invisible characters a pasted message brings along.
const NOT_PART_OF_A_CODE = /[\s\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

export function cleanAccessCode(text: string): string {
  return String(text ?? '').replace(NOT_PART_OF_A_CODE, '');
}

function localDate(iso: string): string {
  const [y, m, d] = iso.split('-').map(Number);
  try {
    return new Date(y, m - 1, d).toLocaleDateString(getActiveLocale());
  } catch {
    return new Date(y, m - 1, d).toLocaleDateString();
  }
}

/** The status a failed sign-in shows, from its HTTP status and the body's code and message. */
export function signInErrorStatus(error: unknown): SignInStatus {
  const e = (error ?? {}) as { status?: unknown; retryAfter?: unknown; body?: unknown };
  const status = typeof e.status === 'number' ? e.status : undefined;
  const body = (e.body && typeof e.body === 'object' ? e.body : {}) as { code?: unknown; message?: unknown };
  const code = typeof body.code === 'string' ? body.code : '';
  const message = typeof body.message === 'string' ? body.message : '';
  const lower = message.toLowerCase();
  const is = (name: string, words?: string) => code === name || (words !== undefined && lower.startsWith(words));

  if (is('subscription_expired', 'subscription expired')) {
    const date = /\d{4}-\d{2}-\d{2}/.exec(message);
    return date
      ? { kind: 'expired', text: t('login.status.expiredOn', { date: localDate(date[0]) }) }
      : { kind: 'expired', text: t('login.status.expired') };
  }
  if (is('subscription_disabled', 'subscription disabled')) return { kind: 'expired', text: t('login.status.disabled') };
  if (is('subscription_banned', 'subscription banned')) return { kind: 'expired', text: t('login.status.banned') };
  if (is('account_inactive')) return { kind: 'expired', text: t('login.status.inactive') };
  if (is('rate_limited') || status === 429) {
    const n = typeof e.retryAfter === 'number' ? e.retryAfter : 60;
    return { kind: 'unavailable', text: t('login.status.rateLimitedIn', { n }) };
  }
  if (is('invalid_credentials') || status === 401 || status === 400)
    return { kind: 'unavailable', text: t('login.status.invalidCode') };
  if (status === undefined || status === 502 || status === 503 || status === 504)
    return { kind: 'unavailable', text: t('login.status.unavailable') };
  return { kind: 'unavailable', text: t('login.status.httpError', { status }) };
}

/** The status box with its kind's look; the text is set as text, never as markup. */
export function showSignInStatus(box: HTMLElement, kind: StatusKind, text: string): void {
  const wasHidden = box.hidden;
  for (const k of STATUS_KINDS) box.classList.remove(`nk-status--${k}`);
  box.classList.add('nk-status', `nk-status--${kind}`);
  const dot = box.ownerDocument.createElement('span');
  dot.className = 'nk-status__dot';
  dot.setAttribute('aria-hidden', 'true');
  const label = box.ownerDocument.createElement('span');
  label.textContent = text;
  box.replaceChildren(dot, label);
  box.hidden = false;
  if (wasHidden) {
    box.classList.remove('status-enter');
    void box.offsetWidth; // restarts the entrance animation
    box.classList.add('status-enter');
  }
}

export interface LoginDeps {
  tryActivationCode: (code: string) => Promise<PanelSession>;
  keepPanelSession: (s: PanelSession) => Promise<void>;
  ensurePlaybackToken: () => Promise<string>;
  getEntries: () => Promise<PlaylistEntry[]>;
  addEntry: (fields: Partial<PlaylistEntry>) => Promise<PlaylistEntry>;
  updateEntry: (id: string, changes: Partial<PlaylistEntry>) => Promise<unknown>;
  signOut: () => Promise<string[]>;
  clearEpgCache: (playlistId: string) => Promise<void>;
  canReadClipboard: () => boolean;
  readClipboardText: () => Promise<string>;
  navigate: (path: string) => void;
  /** Whether the session just kept outlives the program, lasts for this run, or was not kept. */
  signInKeeping: () => Promise<'kept' | 'run' | 'lost'>;
}

/** The query the shell adds when it sends back an account whose sign-in was not kept. */
export const SIGN_IN_AGAIN_QUERY = 'again';

export const defaultLoginDeps: LoginDeps = {
  tryActivationCode,
  keepPanelSession,
  ensurePlaybackToken,
  getEntries,
  addEntry,
  updateEntry,
  signOut,
  clearEpgCache,
  canReadClipboard,
  readClipboardText,
  navigate: (path) => location.assign(path),
  signInKeeping: () => signInKeeping(PANEL_SESSION_RECORD),
};

function signInEntry(code: string): Partial<PlaylistEntry> {
  return { type: 'xtream', title: PRODUCT_NAME, serverUrl: PANEL_SERVER_URL, username: code, password: code };
}

const within = <T>(p: Promise<T>, ms: number): Promise<T | undefined> =>
  Promise.race([p, new Promise<undefined>((r) => setTimeout(() => r(undefined), ms))]);

/** Wires the page; answers the submit handler for tests. */
export function initLoginPage(doc: Document = document, deps: LoginDeps = defaultLoginDeps): () => Promise<void> {
  const form = doc.getElementById('activation-form') as HTMLFormElement | null;
  const field = doc.getElementById('code') as HTMLInputElement | null;
  const paste = doc.getElementById('pasteBtn') as HTMLButtonElement | null;
  const status = doc.getElementById('status') as HTMLElement | null;
  const submit = doc.getElementById('submitBtn') as HTMLButtonElement | null;
  const label = doc.getElementById('submitLabel');
  if (!form || !field || !status || !submit) return async () => {};

  let completed = false;
  status.hidden = true;
  field.focus();
  const again = new URLSearchParams(doc.location?.search ?? '').has(SIGN_IN_AGAIN_QUERY);
  if (paste) paste.hidden = !deps.canReadClipboard();

  const show = (kind: StatusKind, text: string) => showSignInStatus(status, kind, text);
  const markInvalid = () => {
    field.setAttribute('aria-invalid', 'true');
    field.focus();
    field.select();
  };
  const busy = (on: boolean) => {
    submit.disabled = on;
    if (on) submit.setAttribute('data-loading', 'true');
    else submit.removeAttribute('data-loading');
    field.readOnly = on;
    if (paste) paste.disabled = on;
    if (label) label.textContent = t(on ? 'login.button.checking' : 'login.button.activate');
  };

  // The user goes on once they have read why the sign-in lasts only this run.
  const offerContinue = () => {
    const go = doc.createElement('button');
    go.type = 'button';
    go.id = 'continueBtn';
    go.className = submit.className;
    go.textContent = t('login.keyring.continue');
    go.addEventListener('click', () => deps.navigate('/'));
    submit.hidden = true;
    submit.after(go);
    go.focus();
  };
  if (again) showSignInStatus(status, 'expired', t('login.keyring.again'));

  field.addEventListener('input', () => {
    field.removeAttribute('aria-invalid');
    status.hidden = true;
  });

  const onSubmit = async () => {
    if (completed || submit.disabled) return;
    const code = cleanAccessCode(field.value);
    field.value = code;
    if (!code) {
      show('unavailable', t('login.status.enterCode'));
      markInvalid();
      return;
    }
    status.hidden = true;
    busy(true);
    try {
      let session: PanelSession;
      try {
        session = await deps.tryActivationCode(code);
      } catch (e) {
        const s = signInErrorStatus(e);
        show(s.kind, s.text);
        markInvalid();
        return;
      }
      try {
        const [first] = await deps.getEntries();
        let entryId: string;
        // An account whose code a run without a keyring did not keep still names it as its user.
        const same = first && (first.password === code || (!first.password && first.username === code));
        if (first && same) {
          await deps.updateEntry(first._id, signInEntry(code));
          entryId = first._id;
        } else {
          if (first) {
            const failed = await deps.signOut();
            if (failed.length > 0) throw new Error(`sign-out incomplete: ${failed.join(', ')}`);
          }
          entryId = (await deps.addEntry(signInEntry(code)))._id;
        }
        // A repeat sign-in must not keep a guide fetched under the earlier session.
        await deps.clearEpgCache(entryId);
        await deps.keepPanelSession(session);
        await within(deps.ensurePlaybackToken().catch(() => ''), PLAYBACK_TOKEN_WAIT_MS);
        const keeping = await deps.signInKeeping();
        if (keeping === 'lost') {
          show('unavailable', t('login.keyring.notKept'));
          return;
        }
        completed = true;
        try {
          sessionStorage.setItem(WELCOME_FLAG, '1');
        } catch {
          // The profile picker simply does not open by itself.
        }
        if (keeping === 'run') {
          show('expired', t('login.keyring.notRemembered'));
          offerContinue();
          return;
        }
        show('active', t('login.status.connected'));
        setTimeout(() => deps.navigate('/'), LEAVE_DELAY_MS);
      } catch (e) {
        logger.error('[activation] submit failed', e);
        show('unavailable', t('login.status.unavailable'));
      }
    } finally {
      if (!completed) busy(false);
    }
  };

  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    void onSubmit();
  });

  paste?.addEventListener('click', async () => {
    let text = '';
    try {
      text = cleanAccessCode(await deps.readClipboardText());
    } catch {
      logger.warn('[activation] clipboard read failed');
      text = '';
    }
    if (!text) {
      show('unavailable', t('login.status.clipboardEmpty'));
      field.focus();
      return;
    }
    field.value = text;
    field.removeAttribute('aria-invalid');
    form.requestSubmit();
  });

  return onSubmit;
}
