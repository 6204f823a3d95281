/**
 * The toast stack: short notices at the top of the window. Every text is inserted as text;
 * titles and descriptions often carry provider errors and channel names.
 */
import TOAST_CSS from '../../styles/toasts.css?raw';
import { t } from '../i18n/index';
import { icon } from './icons';

export type ToastVariant = 'default' | 'success' | 'warn' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  title: string;
  description?: string;
  variant?: ToastVariant;
  duration?: number;
  action?: ToastAction;
}

export type DismissToast = () => void;

export const MAX_TOASTS = 4;
export const TOAST_GAP_PX = 8;
export const PAUSE_FLOOR_MS = 400;
export const RATE_EASE_MS = 180;
export const DEFAULT_TOAST_MS = 4000;
const LEAVE_MS = 180;
// A leave animation that never reports its end (hidden page, no animation support) must
// not leave a dead toast behind.
const LEAVE_FALLBACK_MS = LEAVE_MS + 220;

const CONTAINER_ID = '_nk_toast_container';
const STYLES_ID = '_nk_toast_styles';

interface ToastState {
  el: HTMLLIElement;
  duration: number;
  deadline: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  paused: boolean;
  progress: Animation | undefined;
  rampFrame: number | undefined;
  leaving: boolean;
  removed: boolean;
}

const states = new WeakMap<Element, ToastState>();
let fullscreenListening = false;

function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- container

function hostElement(): HTMLElement {
  const fs = document.fullscreenElement;
  if (fs instanceof HTMLElement && !(fs instanceof HTMLMediaElement)) return fs;
  return document.body;
}

function ensureStyles(): void {
  if (document.getElementById(STYLES_ID)) return;
  const style = document.createElement('style');
  style.id = STYLES_ID;
  style.textContent = TOAST_CSS;
  (document.head ?? document.documentElement).appendChild(style);
}

function existingContainer(): HTMLOListElement | null {
  const el = document.getElementById(CONTAINER_ID);
  return el instanceof HTMLOListElement ? el : null;
}

function moveContainerToHost(): void {
  const c = existingContainer();
  if (!c) return;
  const host = hostElement();
  if (c.parentElement !== host) host.appendChild(c);
}

function container(): HTMLOListElement {
  let c = existingContainer();
  if (!c) {
    ensureStyles();
    c = document.createElement('ol');
    c.id = CONTAINER_ID;
    c.setAttribute('role', 'region');
    c.setAttribute('aria-label', t('common.notifications'));
    c.setAttribute('data-i18n-attr', 'aria-label:common.notifications');
  }
  const host = hostElement();
  if (c.parentElement !== host) host.appendChild(c);
  if (!fullscreenListening) {
    fullscreenListening = true;
    document.addEventListener('fullscreenchange', moveContainerToHost);
    document.addEventListener('webkitfullscreenchange', moveContainerToHost);
  }
  return c;
}

function liveToasts(): HTMLLIElement[] {
  const c = existingContainer();
  if (!c) return [];
  return Array.from(c.children).filter(
    (el): el is HTMLLIElement => el instanceof HTMLLIElement && el.classList.contains('nk-toast') && !el.classList.contains('is-leaving'),
  );
}

function recomputeDepths(): void {
  const list = liveToasts();
  list.forEach((el, i) => {
    const newer = list.length - 1 - i;
    el.classList.remove('is-depth-1', 'is-depth-2', 'is-depth-3');
    if (newer >= 1) el.classList.add(`is-depth-${Math.min(newer, 3)}`);
  });
}

function enforceLimit(): void {
  let list = liveToasts();
  while (list.length > MAX_TOASTS) {
    const active = document.activeElement;
    const victim = list.find((el) => !(active && el.contains(active)));
    if (!victim) break;
    dismissState(states.get(victim));
    list = liveToasts();
  }
}

// ---------------------------------------------------------------- timing

function rampRate(s: ToastState, to: number): void {
  const anim = s.progress;
  if (!anim) return;
  if (s.rampFrame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(s.rampFrame);
  s.rampFrame = undefined;
  if (typeof requestAnimationFrame !== 'function') {
    anim.playbackRate = to;
    return;
  }
  const from = anim.playbackRate;
  const start = performance.now();
  const step = (now: number) => {
    const p = Math.min(1, Math.max(0, (now - start) / RATE_EASE_MS));
    anim.playbackRate = from + (to - from) * (1 - (1 - p) * (1 - p));
    s.rampFrame = p < 1 ? requestAnimationFrame(step) : undefined;
  };
  s.rampFrame = requestAnimationFrame(step);
}

function pause(s: ToastState): void {
  if (s.leaving || s.paused || s.timer === undefined) return;
  clearTimeout(s.timer);
  s.timer = undefined;
  s.paused = true;
  rampRate(s, 0);
}

function resume(s: ToastState): void {
  if (s.leaving || !s.paused) return;
  s.paused = false;
  // The deadline does not move while hovered, but the reader always gets a short grace.
  const wait = Math.max(PAUSE_FLOOR_MS, s.deadline - Date.now());
  s.deadline = Date.now() + wait;
  s.timer = setTimeout(() => dismissState(s), wait);
  rampRate(s, 1);
}

// ---------------------------------------------------------------- lifecycle

function removeNow(s: ToastState): void {
  if (s.removed) return;
  s.removed = true;
  s.el.remove();
  recomputeDepths();
}

function dismissState(s: ToastState | undefined): void {
  if (!s || s.leaving) return;
  s.leaving = true;
  s.el.classList.add('is-leaving');
  if (s.timer !== undefined) clearTimeout(s.timer);
  s.timer = undefined;
  if (s.rampFrame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(s.rampFrame);
  s.rampFrame = undefined;
  try {
    s.progress?.cancel();
  } catch {
    // An animation already gone is fine.
  }
  s.progress = undefined;
  s.el.addEventListener('animationend', (e) => {
    if (e.target === s.el) removeNow(s);
  });
  setTimeout(() => removeNow(s), LEAVE_FALLBACK_MS);
  recomputeDepths();
}

function button(className: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  return b;
}

export function toast(options: ToastOptions): DismissToast {
  if (typeof document === 'undefined' || !document.body || !options || !options.title) return () => {};
  const variant: ToastVariant = options.variant ?? 'default';
  const duration =
    typeof options.duration === 'number' && !Number.isNaN(options.duration) ? options.duration : DEFAULT_TOAST_MS;

  const el = document.createElement('li');
  el.className = variant === 'default' ? 'nk-toast' : `nk-toast nk-toast--${variant}`;
  el.setAttribute('role', variant === 'error' ? 'alert' : 'status');
  el.setAttribute('aria-live', variant === 'error' ? 'assertive' : 'polite');

  const accent = document.createElement('span');
  accent.className = 'nk-toast__accent';
  accent.setAttribute('aria-hidden', 'true');
  el.appendChild(accent);

  const body = document.createElement('div');
  body.className = 'nk-toast__body';
  const title = document.createElement('p');
  title.className = 'nk-toast__title';
  title.dir = 'auto';
  title.textContent = options.title;
  body.appendChild(title);
  if (options.description) {
    const desc = document.createElement('p');
    desc.className = 'nk-toast__desc';
    desc.dir = 'auto';
    desc.textContent = options.description;
    body.appendChild(desc);
  }
  el.appendChild(body);

  const state: ToastState = {
    el,
    duration,
    deadline: 0,
    timer: undefined,
    paused: false,
    progress: undefined,
    rampFrame: undefined,
    leaving: false,
    removed: false,
  };
  states.set(el, state);
  const dismiss: DismissToast = () => dismissState(state);

  const action = options.action;
  if (action && action.label && typeof action.onClick === 'function') {
    const b = button('nk-toast__action');
    b.textContent = action.label;
    b.addEventListener('click', () => {
      // A throwing handler surfaces as an uncaught page error and the toast stays.
      action.onClick();
      dismiss();
    });
    el.appendChild(b);
  }

  const close = button('nk-toast__close');
  close.setAttribute('aria-label', t('common.dismissNotification'));
  close.innerHTML = icon('x');
  close.addEventListener('click', dismiss);
  el.appendChild(close);

  let progressBar: HTMLElement | undefined;
  if (duration > 0) {
    progressBar = document.createElement('span');
    progressBar.className = 'nk-toast__progress';
    progressBar.setAttribute('aria-hidden', 'true');
    el.appendChild(progressBar);
  }

  el.addEventListener('pointerenter', () => pause(state));
  el.addEventListener('pointerleave', () => resume(state));
  el.addEventListener('focusin', () => pause(state));
  el.addEventListener('focusout', (e) => {
    const next = (e as FocusEvent).relatedTarget;
    if (!(next instanceof Node) || !el.contains(next)) resume(state);
  });

  container().appendChild(el);

  if (duration > 0) {
    state.deadline = Date.now() + duration;
    state.timer = setTimeout(dismiss, duration);
    if (progressBar && !prefersReducedMotion() && typeof progressBar.animate === 'function') {
      try {
        state.progress = progressBar.animate([{ width: 'calc(100% - 3px)' }, { width: '0' }], {
          duration,
          easing: 'linear',
          fill: 'forwards',
        });
        // Cancelling on dismiss rejects this promise; nobody waits for it.
        state.progress.finished?.catch(() => {});
      } catch {
        state.progress = undefined;
      }
    }
  }

  recomputeDepths();
  enforceLimit();
  return dismiss;
}

export function toastSuccess(title: string, options: Partial<ToastOptions> = {}): DismissToast {
  return toast({ ...options, title, variant: 'success' });
}

export function toastError(title: string, options: Partial<ToastOptions> = {}): DismissToast {
  return toast({ ...options, title, variant: 'error' });
}

export function toastWarn(title: string, options: Partial<ToastOptions> = {}): DismissToast {
  return toast({ ...options, title, variant: 'warn' });
}
