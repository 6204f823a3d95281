/**
 * One explanation of a failed catalogue or guide load for every screen: a kind drawn from
 * whatever the failure left behind, its sentence, and the panel that shows it with a retry.
 * The panel is built from elements and text nodes only; provider names and details are
 * outside text and never reach markup.
 */
import { fmtDateTime, t } from '../i18n/index';
import { makeFocusable } from '../shell/index';
import { el } from '../base/index';

/** The operator's account without its code: the sign-in of an earlier run was not kept. */
export class SignInMissingError extends Error {
  constructor() {
    super('sign-in missing: the access code was not kept');
    this.name = 'SignInMissingError';
  }
}

export type ProviderErrorKind =
  | 'auth_rejected'
  | 'not_found'
  | 'rate_limited'
  | 'server_error'
  | 'http_error'
  | 'timeout'
  | 'cors'
  | 'unreachable'
  | 'bad_response'
  | 'sign_in_missing'
  | 'unknown';

export interface ProviderErrorClass {
  kind: ProviderErrorKind;
  httpStatus?: number;
  raw?: string;
}

export interface ProviderErrorInput {
  error?: unknown;
  response?: { status?: unknown } | null;
  httpStatus?: number | null;
  payload?: unknown;
}

const RAW_LIMIT = 200;

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => !!v && typeof v === 'object';

function statusOf(input: ProviderErrorInput): number | null {
  const candidates = [input.httpStatus, input.response?.status, isObject(input.error) ? input.error.status : undefined];
  for (const c of candidates) {
    if (typeof c === 'number' && Number.isFinite(c) && c > 0) return c;
  }
  return null;
}

function classOfStatus(status: number): ProviderErrorClass | null {
  if (status === 401 || status === 403) return { kind: 'auth_rejected', httpStatus: status };
  if (status === 404) return { kind: 'not_found', httpStatus: status };
  if (status === 429) return { kind: 'rate_limited', httpStatus: status };
  if (status >= 500 && status <= 599) return { kind: 'server_error', httpStatus: status };
  if (status >= 400 && status <= 599) return { kind: 'http_error', httpStatus: status };
  return null;
}

function classOfError(error: unknown): ProviderErrorClass {
  const name = isObject(error) && typeof error.name === 'string' ? error.name : '';
  const ownMessage = isObject(error) ? error.message : undefined;
  const message = typeof ownMessage === 'string' && ownMessage ? ownMessage : String(error);
  // The loaders' refusal of an account whose sign-in a run without a keyring did not keep.
  if (name === 'SignInMissingError') return { kind: 'sign_in_missing' };
  if (name === 'AbortError' || /timeout|timed out/i.test(message)) return { kind: 'timeout', raw: message };
  if (/cors|access-control|cross-?origin/i.test(message)) return { kind: 'cors', raw: message };
  if (name === 'TypeError' || /failed to fetch|load failed|networkerror|fetch failed/i.test(message)) {
    return { kind: 'unreachable', raw: message };
  }
  if (/json|parse|unexpected token|unexpected end/i.test(message)) return { kind: 'bad_response', raw: message };
  return { kind: 'unknown', raw: message.slice(0, RAW_LIMIT) };
}

export function classifyProviderError(input: ProviderErrorInput = {}): ProviderErrorClass {
  const payload = input.payload;
  if (isObject(payload) && isObject(payload.user_info)) {
    const auth = payload.user_info.auth;
    if (auth === 0 || auth === '0') return { kind: 'auth_rejected' };
  }
  const status = statusOf(input);
  if (status !== null) {
    const byStatus = classOfStatus(status);
    if (byStatus) return byStatus;
  }
  if (input.error !== undefined && input.error !== null) return classOfError(input.error);
  return { kind: 'unknown' };
}

export function providerErrorMessage(cls?: ProviderErrorClass | null): string {
  if (!cls || !cls.kind) return t('providerError.classify.unknown');
  const key = `providerError.classify.${cls.kind}`;
  return typeof cls.httpStatus === 'number' ? t(key, { status: String(cls.httpStatus) }) : t(key);
}

// ---------------------------------------------------------------- the panel

export interface ProviderErrorPanelOptions {
  providerName?: string | null;
  kind?: string;
  detail?: string | null;
  /** The failure itself: it gives the detail when none is given, and the panel's action. */
  error?: unknown;
  onRetry?: () => unknown;
}

/** Where the panel sends an account whose sign-in was not kept: the sign-in page, which says why. */
export const SIGN_IN_AGAIN_PATH = '/login?again';

const NOUN_KEYS: Record<string, string> = {
  channels: 'providerError.kind.channels',
  movies: 'providerError.kind.movies',
  series: 'providerError.kind.series',
  EPG: 'providerError.kind.epg',
};

const SVG_NS = 'http://www.w3.org/2000/svg';

function svg(tag: string, attrs: Record<string, string>): SVGElement {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

/** A broadcast mast whose signal arcs fade outward, in the current text colour. */
function mastArt(): SVGElement {
  const root = svg('svg', { viewBox: '0 0 64 64', width: '64', height: '64', fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'aria-hidden': 'true' });
  root.append(
    svg('path', { d: 'M32 30 L22 58 M32 30 L42 58 M25 50 H39 M27 42 H37' }),
    svg('circle', { cx: '32', cy: '26', r: '3' }),
    svg('path', { d: 'M24 18 a11 11 0 0 0 0 16 M40 18 a11 11 0 0 1 0 16', opacity: '0.8' }),
    svg('path', { d: 'M18 12 a19 19 0 0 0 0 28 M46 12 a19 19 0 0 1 0 28', opacity: '0.5' }),
    svg('path', { d: 'M12 6 a27 27 0 0 0 0 40 M52 6 a27 27 0 0 1 0 40', opacity: '0.25' }),
  );
  return root;
}

function retryIcon(): SVGElement {
  const root = svg('svg', { viewBox: '0 0 24 24', width: '16', height: '16', fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'aria-hidden': 'true' });
  root.append(svg('path', { d: 'M20 12a8 8 0 1 1-2.34-5.66' }), svg('path', { d: 'M20 4v5h-5' }));
  return root;
}

function attemptTime(now: Date): HTMLTimeElement | null {
  const text = fmtDateTime(now, 'time');
  if (!text) return null;
  const time = document.createElement('time');
  time.dateTime = now.toISOString();
  time.textContent = text;
  return time;
}

export function renderProviderError(host: HTMLElement | null | undefined, options: ProviderErrorPanelOptions = {}): void {
  if (!host) return;
  const provider = (options.providerName ?? '').trim() || t('providerError.fallback');
  const noun = t(NOUN_KEYS[options.kind ?? 'content'] ?? 'providerError.kind.content');
  const cls = options.error === undefined ? null : classifyProviderError({ error: options.error });
  const detail = options.detail ?? (cls ? providerErrorMessage(cls) : null);
  // Retrying cannot bring back a sign-in that was never kept: the one way on is the code again.
  const signIn = cls?.kind === 'sign_in_missing';

  const section = el('section', 'provider-error');
  section.setAttribute('role', 'alert');
  section.setAttribute('aria-live', 'polite');

  const art = el('div', 'provider-error__art');
  art.append(mastArt());

  const copy = el('div', 'provider-error__copy');
  copy.append(
    el('h2', 'provider-error__title', t(signIn ? 'providerError.signIn.title' : 'providerError.title', { provider })),
    el('p', 'provider-error__sub', t('providerError.sub', { noun })),
  );
  if (detail) copy.append(el('p', 'provider-error__detail', detail));
  const meta = el('p', 'provider-error__meta');
  const time = attemptTime(new Date());
  if (time) meta.append(el('span', 'provider-error__meta-dot'), `${t('providerError.lastTried')} `, time);
  copy.append(meta);

  const actions = el('div', 'provider-error__actions');
  const primary = signIn ? signInAgainLink() : retryButton(section, options.onRetry);
  if (signIn) actions.append(primary);
  else {
    const settings = el('a', 'provider-error__settings', t('providerError.checkSettings'));
    settings.href = '/settings';
    actions.append(primary, settings);
  }

  section.append(art, copy, actions);
  host.replaceChildren(section);
  host.classList.add('provider-error-host');

  makeFocusable(section);
  const focused = document.activeElement;
  if (!focused || focused === document.body || focused === document.documentElement) {
    primary.focus({ preventScroll: true });
  }
}

function signInAgainLink(): HTMLAnchorElement {
  const again = el('a', 'provider-error__retry provider-error__sign-in', t('providerError.signIn.action'));
  again.href = SIGN_IN_AGAIN_PATH;
  return again;
}

function retryButton(section: HTMLElement, onRetry: (() => unknown) | undefined): HTMLButtonElement {
  const retry = el('button', 'provider-error__retry');
  retry.type = 'button';
  const label = el('span', 'provider-error__retry-label', t('providerError.tryAgain'));
  retry.append(retryIcon(), label);
  const settle = () => {
    if (!retry.isConnected) return;
    retry.disabled = false;
    section.classList.remove('provider-error--retrying');
    label.textContent = t('providerError.tryAgain');
  };
  retry.addEventListener('click', () => {
    if (retry.disabled) return;
    retry.disabled = true;
    section.classList.add('provider-error--retrying');
    label.textContent = t('providerError.retrying');
    let pending: unknown;
    try {
      pending = onRetry?.();
    } catch {
      settle();
      return;
    }
    Promise.resolve(pending).then(settle, settle);
  });
  return retry;
}
