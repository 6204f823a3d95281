/**
 * The connection check behind the health panel's diagnostic button: the account call and
 * the three lists of an Xtream account, or the fetch and a look at the text of an M3U
 * address, each step timed and explained in the provider-error vocabulary. Loaded on demand.
 */
import { fmtNumber, t } from '../i18n/index';
import { safeHttpUrl } from './addresses';
import { providerFetch, classifyProviderError, providerErrorMessage, type ProviderErrorKind } from '../net/index';
import { buildApiUrl } from './rows';

export type StepStatus = 'pass' | 'warn' | 'fail';
export type DiagnosticVerdict = 'ok' | 'warn' | 'fail' | 'running';

export interface DiagnosticStep {
  labelKey: string;
  status: StepStatus;
  latencyMs?: number;
  detail?: string;
  count?: number;
  reason?: ProviderErrorKind;
  httpStatus?: number;
}

export interface DiagnosticResult {
  steps: DiagnosticStep[];
  verdict: DiagnosticVerdict;
  verdictMessage: string;
}

export interface DiagnosticOptions {
  onProgress?: (steps: DiagnosticStep[]) => void;
}

export const DIAGNOSTIC_TIMEOUT_MS = 12_000;

const M3U_MARKER = /#EXTM3U|#EXTINF[ \t]*:/i;
const EXTINF_ALL = /#EXTINF[ \t]*:/gi;
const SNIFF_CHARS = 4_096;

type Raw = Record<string, unknown>;
const isObject = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);

/** The request goes on when the limit is reached; only the step stops waiting for it. */
function withinLimit<T>(work: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timeout')), DIAGNOSTIC_TIMEOUT_MS);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

interface Timed<T> {
  value?: T;
  error?: unknown;
  latencyMs: number;
}

async function timed<T>(work: () => Promise<T>): Promise<Timed<T>> {
  const started = Date.now();
  try {
    const value = await withinLimit(Promise.resolve().then(work));
    return { value, latencyMs: Date.now() - started };
  } catch (error) {
    return { error, latencyMs: Date.now() - started };
  }
}

interface Answer {
  ok: boolean;
  status: number;
  text: string;
}

async function fetchAnswer(address: string): Promise<Answer> {
  const res = await providerFetch(address);
  if (!res.ok) return { ok: false, status: res.status, text: '' };
  return { ok: true, status: res.status, text: await res.text() };
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { ok: false };
  }
}

const badResponse = () => providerErrorMessage({ kind: 'bad_response' });

class Recorder {
  readonly steps: DiagnosticStep[] = [];
  constructor(private readonly onProgress?: (steps: DiagnosticStep[]) => void) {}

  add(step: DiagnosticStep): void {
    this.steps.push(step);
    try {
      this.onProgress?.(this.steps.map((s) => ({ ...s })));
    } catch {
      // A progress view that fails must not end the check.
    }
  }

  result(verdict: DiagnosticVerdict, key: string, params?: Record<string, string>): DiagnosticResult {
    return { steps: this.steps.map((s) => ({ ...s })), verdict, verdictMessage: t(key, params) };
  }
}

function failureStep(labelKey: string, status: StepStatus, latencyMs: number, outcome: { error?: unknown; httpStatus?: number }): DiagnosticStep {
  const cls = outcome.error !== undefined ? classifyProviderError({ error: outcome.error }) : classifyProviderError({ httpStatus: outcome.httpStatus });
  const step: DiagnosticStep = { labelKey, status, latencyMs, detail: providerErrorMessage(cls), reason: cls.kind };
  if (cls.httpStatus !== undefined) step.httpStatus = cls.httpStatus;
  return step;
}

const LIST_CHECKS = [
  { labelKey: 'diagnostic.step.live', action: 'get_live_streams', keys: ['streams', 'results'] },
  { labelKey: 'diagnostic.step.vod', action: 'get_vod_streams', keys: ['movies', 'results'] },
  { labelKey: 'diagnostic.step.series', action: 'get_series', keys: ['series', 'results'] },
] as const;

function listOf(value: unknown, keys: readonly string[]): unknown[] | null {
  if (Array.isArray(value)) return value;
  if (!isObject(value)) return null;
  for (const key of keys) {
    if (Array.isArray(value[key])) return value[key] as unknown[];
  }
  return null;
}

export async function runXtreamDiagnostic(
  account: { serverUrl?: string; username?: string; password?: string },
  options: DiagnosticOptions = {},
): Promise<DiagnosticResult> {
  const rec = new Recorder(options.onProgress);
  const host = safeHttpUrl(account.serverUrl ?? '');
  if (!host) {
    rec.add({ labelKey: 'diagnostic.step.auth', status: 'fail', detail: t('diagnostic.detail.invalidUrl') });
    return rec.result('fail', 'diagnostic.verdict.invalidUrl');
  }
  const creds = { host, port: '', user: account.username ?? '', pass: account.password ?? '' };

  const auth = await timed(() => fetchAnswer(buildApiUrl(creds, 'get_account_info')));
  const authKey = 'diagnostic.step.auth';
  if (auth.error !== undefined || !auth.value) {
    rec.add(failureStep(authKey, 'fail', auth.latencyMs, { error: auth.error }));
    return rec.result('fail', 'diagnostic.verdict.authFailed');
  }
  if (!auth.value.ok) {
    rec.add(failureStep(authKey, 'fail', auth.latencyMs, { httpStatus: auth.value.status }));
    return rec.result('fail', 'diagnostic.verdict.authFailed');
  }
  const body = parseJson(auth.value.text);
  if (!body.ok) {
    rec.add({ labelKey: authKey, status: 'fail', latencyMs: auth.latencyMs, detail: badResponse(), reason: 'bad_response' });
    return rec.result('fail', 'diagnostic.verdict.badResponse');
  }
  const info = isObject(body.value) && isObject(body.value.user_info) ? body.value.user_info : null;
  if (info && (info.auth === 0 || info.auth === '0')) {
    rec.add({ labelKey: authKey, status: 'fail', latencyMs: auth.latencyMs, detail: providerErrorMessage({ kind: 'auth_rejected' }), reason: 'auth_rejected' });
    return rec.result('fail', 'diagnostic.verdict.authRejected');
  }
  if (!info || info.status === undefined || info.status === null) {
    rec.add({ labelKey: authKey, status: 'fail', latencyMs: auth.latencyMs, detail: badResponse(), reason: 'bad_response' });
    return rec.result('fail', 'diagnostic.verdict.badResponse');
  }
  const status = String(info.status);
  const shown = (v: unknown) => (v === undefined || v === null || v === '' ? '-' : String(v));
  const active = status === 'Active';
  rec.add({
    labelKey: authKey,
    status: active ? 'pass' : 'warn',
    latencyMs: auth.latencyMs,
    detail: t('diagnostic.detail.accountInfo', { status, active: shown(info.active_cons), max: shown(info.max_connections) }),
  });
  if (!active) return rec.result('warn', 'diagnostic.verdict.accountInactive', { status });

  await Promise.all(
    LIST_CHECKS.map(async ({ labelKey, action, keys }) => {
      const got = await timed(() => fetchAnswer(buildApiUrl(creds, action)));
      if (got.error !== undefined || !got.value) return rec.add(failureStep(labelKey, 'warn', got.latencyMs, { error: got.error }));
      if (!got.value.ok) return rec.add(failureStep(labelKey, 'warn', got.latencyMs, { httpStatus: got.value.status }));
      const parsed = parseJson(got.value.text);
      const list = parsed.ok ? listOf(parsed.value, keys) : null;
      if (!list) return rec.add({ labelKey, status: 'warn', latencyMs: got.latencyMs, detail: badResponse(), reason: 'bad_response' });
      rec.add({ labelKey, status: 'pass', latencyMs: got.latencyMs, count: list.length, detail: t('diagnostic.detail.count', { count: fmtNumber(list.length) }) });
    }),
  );
  return rec.steps.some((s) => s.status === 'warn')
    ? rec.result('warn', 'diagnostic.verdict.partial')
    : rec.result('ok', 'diagnostic.verdict.allGood');
}

export async function runM3UDiagnostic(address: string, options: DiagnosticOptions = {}): Promise<DiagnosticResult> {
  const rec = new Recorder(options.onProgress);
  const url = String(address ?? '').trim();
  const fetchKey = 'diagnostic.step.fetch';
  if (!/^https?:\/\//i.test(url)) {
    rec.add({ labelKey: fetchKey, status: 'fail', detail: t('diagnostic.detail.invalidUrl') });
    return rec.result('fail', 'diagnostic.verdict.invalidUrl');
  }
  const got = await timed(() => fetchAnswer(url));
  if (got.error !== undefined || !got.value) {
    rec.add(failureStep(fetchKey, 'fail', got.latencyMs, { error: got.error }));
    return rec.result('fail', 'diagnostic.verdict.fetchFailed');
  }
  if (!got.value.ok) {
    rec.add(failureStep(fetchKey, 'fail', got.latencyMs, { httpStatus: got.value.status }));
    return rec.result('fail', 'diagnostic.verdict.fetchFailed');
  }
  rec.add({ labelKey: fetchKey, status: 'pass', latencyMs: got.latencyMs, httpStatus: got.value.status, detail: t('diagnostic.detail.fetchOk', { status: String(got.value.status) }) });

  const text = got.value.text;
  if (!M3U_MARKER.test(text.slice(0, SNIFF_CHARS))) {
    rec.add({ labelKey: 'diagnostic.step.parse', status: 'fail', detail: badResponse(), reason: 'bad_response' });
    return rec.result('fail', 'diagnostic.verdict.badResponse');
  }
  const count = text.match(EXTINF_ALL)?.length ?? 0;
  rec.add({ labelKey: 'diagnostic.step.parse', status: 'pass', count, detail: t('diagnostic.detail.count', { count: fmtNumber(count) }) });
  return rec.result('ok', 'diagnostic.verdict.allGood');
}

// ---------------------------------------------------------------- rendering

export function formatLatency(ms: number | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

const VERDICT_CLASSES: Record<DiagnosticVerdict, string[]> = {
  ok: ['nk-diag', 'nk-diag--ok'],
  warn: ['nk-diag', 'nk-diag--warn'],
  running: ['nk-diag', 'nk-diag--running'],
  fail: ['nk-diag', 'nk-diag--fail'],
};
const VERDICT_ICONS: Record<DiagnosticVerdict, string> = { ok: '✓', warn: '!', running: '…', fail: '✕' };
const STEP_ICONS: Record<string, string> = { pass: '✓', warn: '!', fail: '✕' };

function span(className: string, text: string): HTMLSpanElement {
  const node = document.createElement('span');
  node.className = className;
  node.textContent = text;
  return node;
}

export function renderDiagnosticInto(host: HTMLElement | null | undefined, result: DiagnosticResult): void {
  if (!host) return;
  const previous = host.getAttribute('data-diagnostic-verdict');
  host.setAttribute('data-diagnostic-verdict', result.verdict);
  for (const c of (host.getAttribute('data-diagnostic-managed') ?? '').split(/\s+/).filter(Boolean)) host.classList.remove(c);
  const classes = VERDICT_CLASSES[result.verdict] ?? VERDICT_CLASSES.fail;
  host.classList.add(...classes);
  host.setAttribute('data-diagnostic-managed', classes.join(' '));

  const header = document.createElement('div');
  header.className = 'nk-diag__head';
  const icon = span('nk-diag__icon', VERDICT_ICONS[result.verdict] ?? VERDICT_ICONS.fail);
  if (result.verdict === 'running') icon.classList.add('nk-diag__icon--spin');
  else if (previous === 'running') icon.classList.add('nk-diag__icon--settle');
  header.append(icon, span('nk-diag__verdict', result.verdictMessage));

  const list = document.createElement('ul');
  list.className = 'nk-diag__steps';
  for (const step of result.steps) {
    const item = document.createElement('li');
    item.className = `nk-diag__step nk-diag__step--${step.status}`;
    const line = document.createElement('div');
    line.className = 'nk-diag__line';
    line.append(span('nk-diag__step-icon', STEP_ICONS[step.status] ?? '•'), span('nk-diag__name', t(step.labelKey)));
    const latency = formatLatency(step.latencyMs);
    if (latency) line.append(span('nk-diag__latency', latency));
    item.append(line);
    if (step.detail) item.append(span('nk-diag__detail', step.detail));
    list.append(item);
  }
  host.replaceChildren(header, list);
}
