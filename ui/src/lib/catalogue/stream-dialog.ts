/**
 * The "Test stream" dialog: one per page, reused while it stays in the document. Each run
 * re-renders as probes report; a run whose dialog was closed (or replaced by a new run) is
 * dropped. Every text from the address or the provider is masked and escaped before it is
 * shown; the copied report is masked too.
 */
import { t } from '../i18n/index';
import { writeClipboardText, registerDialogFocus, logger, redactLogText } from '../shell/index';
import { diagnoseStream, summarizeReport, type EndpointProbe, type StreamDiagnosticReport } from './stream-probe';

export const DIALOG_ID = 'stream-diagnostic-dialog';
const COPIED_MS = 1_400;

export function escapeHtml(text: unknown): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

const safe = (text: unknown) => escapeHtml(redactLogText(text));

export function fmtSize(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '-';
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

export function fmtDuration(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '-';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)}s`;
}

/** Every text value of the report passed through the log masking. */
export function maskedReport(value: unknown): unknown {
  if (typeof value === 'string') return redactLogText(value);
  if (Array.isArray(value)) return value.map(maskedReport);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, maskedReport(v)]));
  return value;
}

const line = (html: string, cls = '') => `<div class="sd-line${cls ? ` ${cls}` : ''}">${html}</div>`;
const stage = (key: string, body: string) => `<section class="sd-stage"><h3>${escapeHtml(t(key))}</h3>${body}</section>`;
const placeholder = (key: string) => line(escapeHtml(t(key)), 'sd-dim');

function endpointLines(p: EndpointProbe): string {
  if (!p.ok && p.error) return line(safe(p.error), 'sd-bad') + line(`${escapeHtml(p.method)} · ${fmtDuration(p.latencyMs)}`);
  let out = line(`${escapeHtml(p.status)} ${safe(p.statusText)}`, p.ok ? 'sd-good' : 'sd-bad');
  if (p.contentType) out += line(safe(p.contentType));
  out += line(escapeHtml(t('streamTest.length', { size: fmtSize(p.contentLength) })));
  out += line(`${escapeHtml(p.method)} · ${fmtDuration(p.latencyMs)}`);
  if (p.fallback) out += line(escapeHtml(t('streamTest.headRejected', { error: redactLogText(p.fallback) })), 'sd-dim');
  return out;
}

export function renderReport(r: StreamDiagnosticReport): string {
  if (r.nonHttp) return '';
  const parts: string[] = [];
  parts.push(stage('streamTest.stage.endpoint', r.head ? endpointLines(r.head) : placeholder('streamTest.pending')));
  if (r.dash) {
    const d = r.dash;
    const flags = [d.hevc ? 'HEVC' : '', d.clearKey ? 'ClearKey' : d.encrypted ? t('streamTest.dash.encrypted') : ''].filter(Boolean).join(' · ');
    const body = d.ok
      ? line(escapeHtml(t('streamTest.dash.manifest'))) + line(safe((d.videoCodecs ?? []).join(', '))) + (flags ? line(escapeHtml(flags)) : '') + line(`${fmtSize(d.bytes)} · ${fmtDuration(d.latencyMs)}`)
      : line(safe(d.error ?? d.status), 'sd-bad');
    parts.push(stage('streamTest.stage.dash', body));
  } else {
    const p = r.playlist;
    let body: string;
    if (!p) body = placeholder('streamTest.pending');
    else if (!p.ok) body = line(safe(p.error ?? p.status), 'sd-bad');
    else {
      body = line(escapeHtml(p.isMaster ? t('streamTest.masterPlaylist', { n: p.variantCount ?? 0 }) : t('streamTest.mediaPlaylist', { n: p.segmentCount ?? 0 })));
      if (p.topVariant) {
        const top = t('streamTest.topVariant', { res: p.topVariant.resolution || '?', bw: Math.round(p.topVariant.bandwidth / 1000) });
        body += line(`${escapeHtml(top)}${p.topVariant.codecs ? ` [${safe(p.topVariant.codecs)}]` : ''}`);
      }
      body += line(escapeHtml(t('streamTest.targetDuration', { duration: p.targetDuration ?? 0 })));
      body += line(escapeHtml(t('streamTest.window', { duration: (p.totalDuration ?? 0).toFixed(1) })));
      body += line(`${fmtSize(p.bytes)} · ${fmtDuration(p.latencyMs)}`);
    }
    parts.push(stage('streamTest.stage.playlist', body));
  }
  const seg = r.firstSegment;
  parts.push(
    stage(
      'streamTest.stage.firstSegment',
      seg
        ? endpointLines(seg) + line(escapeHtml(t('streamTest.declaredDuration', { duration: seg.declaredDuration.toFixed(2) }))) + line(safe(seg.url), 'sd-mono')
        : placeholder('streamTest.skipped'),
    ),
  );
  const w = r.webviewProbe;
  let web: string;
  if (!w || w.skipped) web = placeholder('streamTest.skipped');
  else {
    web = w.blocked ? line(escapeHtml(t('streamTest.webview.blocked')), 'sd-bad') : w.ok ? line(escapeHtml(t('streamTest.webview.allowed', { status: w.status ?? 0 })), 'sd-good') : line(escapeHtml(w.status));
    if (w.error) web += line(safe(w.error), 'sd-dim');
    if (w.acao) web += line(`ACAO: ${safe(w.acao)}`);
    web += line(fmtDuration(w.latencyMs));
  }
  parts.push(stage('streamTest.stage.webview', web));
  return parts.join('');
}

const VERDICT_KEYS: Record<string, string> = { ok: 'streamTest.reachable', warn: 'streamTest.warn', info: 'streamTest.info' };

interface DialogParts {
  dialog: HTMLDialogElement;
  title: HTMLElement;
  address: HTMLElement;
  verdict: HTMLElement;
  body: HTMLElement;
  copy: HTMLButtonElement;
  again: HTMLButtonElement;
}

let parts: DialogParts | null = null;
let runTurn = 0;
// What had the focus when the dialog opened; it gets it back when the dialog closes.
let opener: HTMLElement | null = null;

function build(): DialogParts {
  const dialog = document.createElement('dialog');
  dialog.id = DIALOG_ID;
  dialog.className = 'nk-dialog sd';
  dialog.setAttribute('aria-labelledby', `${DIALOG_ID}-title`);
  dialog.innerHTML = `
    <header class="sd-head">
      <div><p class="sd-eyebrow"></p><h2 class="sd-title" id="${DIALOG_ID}-title"></h2><p class="sd-url sd-mono"></p></div>
      <button type="button" class="btn sd-close"></button>
    </header>
    <div class="sd-verdict" aria-live="polite"></div>
    <div class="sd-body"></div>
    <footer class="nk-dialog__actions nk-dialog__actions--end"><button type="button" class="btn sd-copy"></button><button type="button" class="btn btn-primary sd-again"></button></footer>`;
  document.body.append(dialog);
  const q = <T extends HTMLElement>(s: string) => dialog.querySelector<T>(s)!;
  const close = q<HTMLButtonElement>('.sd-close');
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  dialog.addEventListener('close', () => {
    runTurn++;
    if (opener?.isConnected) opener.focus({ preventScroll: true });
    opener = null;
  });
  registerDialogFocus(dialog);
  return { dialog, title: q('.sd-title'), address: q('.sd-url'), verdict: q('.sd-verdict'), body: q('.sd-body'), copy: q('.sd-copy'), again: q('.sd-again') };
}

function labelStatic(p: DialogParts): void {
  p.dialog.querySelector('.sd-eyebrow')!.textContent = t('streamTest.eyebrow');
  const close = p.dialog.querySelector<HTMLButtonElement>('.sd-close')!;
  close.textContent = '×';
  close.setAttribute('aria-label', t('common.close'));
  p.copy.textContent = t('streamTest.copy');
  p.again.textContent = t('streamTest.runAgain');
}

function show(p: DialogParts, report: StreamDiagnosticReport): void {
  p.body.innerHTML = renderReport(report);
  if (!report.finishedAt) {
    p.verdict.innerHTML = `<span class="sd-pulse"></span> ${escapeHtml(t('streamTest.probing'))}`;
    return;
  }
  const s = summarizeReport(report);
  p.verdict.innerHTML = `<strong class="sd-verdict--${escapeHtml(s.verdict)}">${escapeHtml(t(VERDICT_KEYS[s.verdict] ?? 'streamTest.unreachable'))}</strong> ${safe(s.reason)}`;
}

export function openStreamDiagnostic({ url, title }: { url: string; title?: string }): void {
  if (typeof document === 'undefined') return;
  if (!parts || !parts.dialog.isConnected) parts = build();
  const p = parts;
  labelStatic(p);
  p.title.textContent = title || t('streamTest.title');
  p.address.textContent = redactLogText(url);
  let last: StreamDiagnosticReport | null = null;

  const run = () => {
    const turn = ++runTurn;
    p.verdict.innerHTML = `<span class="sd-pulse"></span> ${escapeHtml(t('streamTest.probing'))}`;
    p.body.replaceChildren();
    void diagnoseStream(url, (report) => {
      if (turn !== runTurn || !p.dialog.open) return;
      last = report;
      show(p, report);
    });
  };
  p.copy.onclick = async () => {
    if (!last) return;
    try {
      await writeClipboardText(JSON.stringify(maskedReport(last), null, 2));
      p.copy.textContent = t('streamTest.copied');
      setTimeout(() => (p.copy.textContent = t('streamTest.copy')), COPIED_MS);
    } catch (e) {
      logger.warn('[nk:diagnostic] copy failed:', e);
    }
  };
  p.again.onclick = run;

  if (!p.dialog.open) {
    opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    p.dialog.showModal?.();
  }
  requestAnimationFrame(() => p.dialog.querySelector<HTMLButtonElement>('.sd-close')?.focus({ preventScroll: true }));
  run();
}
