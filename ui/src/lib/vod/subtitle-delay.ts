/**
 * The subtitle delay control of the detail pages: a small dialog from the player's overflow
 * menu, and the keys z and x, move the subtitles earlier or later by a tenth of a second. The
 * delay itself lives in the player's subtitle manager; this control only nudges and reads it.
 */
import { t } from '../i18n/index';
import { icon, registerDialogFocus, toast, type DismissToast, type ToastOptions } from '../shell/index';
import './subtitle-delay.css';

export const DELAY_STEP_S = 0.1;
export const DELAY_TOAST_MS = 1_500;

export interface SubtitleDelayOptions {
  dialogId: string;
  /** Moves the delay by the seconds given and answers the new total; null without subtitles. */
  nudge: (seconds: number) => number | null | undefined | void;
}

export interface SubtitleDelayControl {
  available(): boolean;
  open(): void;
  handleKeydown(event: KeyboardEvent): void;
}

export interface SubtitleDelayDeps {
  toast(options: ToastOptions): DismissToast;
  registerDialogFocus(dialog: HTMLElement, options: { defaultElement?: string }): unknown;
}

const pageDeps: SubtitleDelayDeps = { toast, registerDialogFocus };

const tenth = (v: number) => Math.round(v * 10) / 10;

export function formatSubtitleDelay(seconds: number): string {
  const v = Number.isFinite(seconds) ? tenth(seconds) : 0;
  // A delay that rounds to nothing reads +0.0s, never -0.0s.
  const shown = v === 0 ? 0 : v;
  return `${shown >= 0 ? '+' : ''}${shown.toFixed(1)}s`;
}

export function isTypingTarget(element: EventTarget | Element | null | undefined): boolean {
  if (!element || typeof (element as Element).closest !== 'function') return false;
  const el = element as HTMLElement;
  if (el.isContentEditable || el.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return el.closest('dialog[open]') !== null;
}

interface Parts {
  dialog: HTMLDialogElement;
  title: HTMLElement;
  minus: HTMLButtonElement;
  value: HTMLElement;
  plus: HTMLButtonElement;
  reset: HTMLButtonElement;
  close: HTMLButtonElement;
}

export function createSubtitleDelayControl(options: SubtitleDelayOptions, deps: SubtitleDelayDeps = pageDeps): SubtitleDelayControl {
  const { dialogId } = options;
  let parts: Parts | null = null;
  let dismissLast: DismissToast | null = null;

  const current = (): number | null => {
    const r = options.nudge(0);
    return typeof r === 'number' && Number.isFinite(r) ? r : null;
  };

  const showValue = (v: number) => {
    if (!parts) return;
    parts.value.textContent = formatSubtitleDelay(v);
    parts.reset.disabled = Math.abs(v) < 0.05;
  };

  function step(delta: number): void {
    const r = options.nudge(delta);
    if (typeof r !== 'number' || !Number.isFinite(r)) return;
    const v = tenth(r);
    showValue(v);
    if (parts?.dialog.open) return;
    dismissLast?.();
    dismissLast = deps.toast({ title: t('player.subtitleDelay', { value: formatSubtitleDelay(v) }), duration: DELAY_TOAST_MS });
  }

  function closeDialog(dialog: HTMLDialogElement): void {
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    dialog.removeAttribute('open');
  }

  function button(role: string, text: string): HTMLButtonElement {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn btn-ghost';
    b.dataset.role = role;
    b.textContent = text;
    return b;
  }

  function build(): Parts {
    const dialog = document.createElement('dialog');
    dialog.id = dialogId;
    dialog.className = 'nk-dialog nk-subtitle-delay';
    dialog.setAttribute('aria-labelledby', `${dialogId}-title`);
    const header = document.createElement('header');
    header.className = 'nk-dialog__header';
    const glyph = document.createElement('span');
    glyph.setAttribute('aria-hidden', 'true');
    // The shell's own icon markup; nothing from outside is ever put here.
    glyph.innerHTML = icon('clockEdit');
    const title = document.createElement('h2');
    title.id = `${dialogId}-title`;
    title.dataset.role = 'title';
    header.append(glyph, title);

    const row = document.createElement('div');
    row.className = 'nk-subtitle-delay__row';
    const minus = button('minus', '-');
    const value = document.createElement('span');
    value.dataset.role = 'value';
    value.setAttribute('role', 'status');
    value.setAttribute('aria-live', 'polite');
    value.textContent = '0.0s';
    const plus = button('plus', '+');
    row.append(minus, value, plus);

    const actions = document.createElement('div');
    actions.className = 'nk-dialog__actions';
    const reset = button('reset', '');
    const close = button('close', '');
    actions.append(reset, close);
    dialog.append(header, row, actions);

    minus.addEventListener('click', () => step(-DELAY_STEP_S));
    plus.addEventListener('click', () => step(DELAY_STEP_S));
    reset.addEventListener('click', () => {
      const now = current();
      if (now !== null) step(-tenth(now));
    });
    close.addEventListener('click', () => closeDialog(dialog));
    dialog.addEventListener('click', (e) => {
      if (e.target === dialog) closeDialog(dialog);
    });
    document.body.appendChild(dialog);
    deps.registerDialogFocus(dialog, { defaultElement: `#${CSS.escape(dialogId)} [data-role="minus"]` });
    return { dialog, title, minus, value, plus, reset, close };
  }

  return {
    available: () => current() !== null,

    open() {
      parts ??= build();
      const p = parts;
      if (!p.dialog.isConnected) document.body.appendChild(p.dialog);
      p.title.textContent = t('detail.subtitleDelay');
      p.minus.setAttribute('aria-label', t('detail.subtitleDelayEarlier'));
      p.plus.setAttribute('aria-label', t('detail.subtitleDelayLater'));
      p.reset.textContent = t('detail.subtitleDelayReset');
      p.close.textContent = t('common.close');
      showValue(tenth(current() ?? 0));
      if (p.dialog.open) return;
      if (typeof p.dialog.showModal === 'function') {
        try {
          p.dialog.showModal();
          return;
        } catch {
          // fall through to the attribute
        }
      }
      p.dialog.setAttribute('open', '');
    },

    handleKeydown(event) {
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      if (isTypingTarget(event.target)) return;
      const key = String(event.key ?? '').toLowerCase();
      if (key === 'z') step(-DELAY_STEP_S);
      else if (key === 'x') step(DELAY_STEP_S);
    },
  };
}
