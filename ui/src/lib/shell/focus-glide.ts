/**
 * The focus glide: one floating ring that follows the keyboard or remote focus from element
 * to element. Its look is the style sheet's (".nk-focus-glide"); this module only places it.
 * It is off on narrow screens (decided once per full load), in performance mode, and while
 * the pointer is in use.
 */
import { EVENTS, on } from '../base/index';
import { isPerfMode } from './settings';

export const GLIDE_CLASS = 'nk-focus-glide';
export const GLIDE_MAX_WIDTH = 720;
export const GLIDE_MAX_HEIGHT = 480;
export const GLIDE_MOVE_MS = 220;
export const GLIDE_EASING = 'cubic-bezier(0.22, 1, 0.36, 1)';
const MIN_RADIUS = 8;
const FALLBACK_RADIUS = 12;

const PAGE_REGIONS = new Set(['BODY', 'HTML', 'MAIN', 'ASIDE', 'ARTICLE', 'SECTION', 'NAV', 'HEADER', 'FOOTER']);
const MODE_KEYS = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' ', 'Spacebar']);

let glide: HTMLDivElement | undefined;
let current: Element | null = null;
let visible = false;
let frame: number | undefined;
let pointerMode = false;
let listening = false;
let installed = false;
let animation: Animation | undefined;
const radii = new WeakMap<Element, number>();

function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function isGlideEligible(el: EventTarget | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (PAGE_REGIONS.has(el.tagName)) return false;
  if (el.closest('[data-focus-glide="off"]')) return false;
  if (el.closest('dialog[open]')) return true;
  return el.isConnected;
}

function glideElement(): HTMLDivElement {
  if (!glide) {
    glide = document.createElement('div');
    glide.className = GLIDE_CLASS;
    glide.setAttribute('aria-hidden', 'true');
    glide.dataset.visible = 'false';
  }
  // A client-side swap replaces the body: follow it.
  if (!glide.isConnected && document.body) document.body.appendChild(glide);
  return glide;
}

function radiusOf(el: Element): number {
  const cached = radii.get(el);
  if (cached !== undefined) return cached;
  let r = NaN;
  try {
    r = parseFloat(getComputedStyle(el).borderTopLeftRadius);
  } catch {
    r = NaN;
  }
  const value = Number.isFinite(r) ? r : FALLBACK_RADIUS;
  radii.set(el, value);
  return value;
}

export function hideGlide(): void {
  current = null;
  visible = false;
  animation?.cancel();
  animation = undefined;
  if (!glide) return;
  glide.dataset.visible = 'false';
  glide.style.opacity = '0';
}

function cancelFrame(): void {
  if (frame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  frame = undefined;
}

function nextFrame(fn: () => void): void {
  cancelFrame();
  frame = requestAnimationFrame(() => {
    frame = undefined;
    fn();
  });
}

/** Places the glide over an element; `reposition` skips the animation (scroll, resize). */
export function moveGlideOver(el: Element, reposition = false): void {
  const box = el.getBoundingClientRect();
  if (!box.width || !box.height || box.width > GLIDE_MAX_WIDTH || box.height > GLIDE_MAX_HEIGHT) {
    hideGlide();
    return;
  }
  const g = glideElement();
  const target = {
    transform: `translate(${box.left}px, ${box.top}px)`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    borderRadius: `${Math.max(MIN_RADIUS, radiusOf(el))}px`,
    opacity: '1',
  };
  if (visible && !reposition && !prefersReducedMotion() && typeof g.animate === 'function') {
    let from: Keyframe = {
      transform: g.style.transform,
      width: g.style.width,
      height: g.style.height,
      borderRadius: g.style.borderRadius,
      opacity: g.style.opacity || '1',
    };
    try {
      // Mid-flight values, so that a quick second move starts where the ring is now.
      const cs = getComputedStyle(g);
      if (animation && cs.transform && cs.transform !== 'none') {
        from = { transform: cs.transform, width: cs.width, height: cs.height, borderRadius: cs.borderRadius, opacity: cs.opacity };
      }
    } catch {
      // Inline values are good enough.
    }
    animation?.cancel();
    try {
      animation = g.animate([from, target], { duration: GLIDE_MOVE_MS, easing: GLIDE_EASING });
      // A newer move cancels this one, which rejects the promise; nobody waits for it.
      animation.finished?.catch(() => {});
    } catch {
      animation = undefined;
    }
  } else if (reposition) {
    animation?.cancel();
    animation = undefined;
  }
  Object.assign(g.style, target);
  g.dataset.visible = 'true';
  visible = true;
  current = el;
}

function onFocusIn(e: FocusEvent): void {
  const el = e.target;
  if (pointerMode || !isGlideEligible(el)) {
    cancelFrame();
    hideGlide();
    return;
  }
  nextFrame(() => moveGlideOver(el));
}

function onFocusOut(): void {
  nextFrame(() => {
    const active = document.activeElement;
    if (!active || active === document.body) hideGlide();
  });
}

function onPointer(): void {
  pointerMode = true;
  cancelFrame();
  hideGlide();
}

function onKey(e: KeyboardEvent): void {
  if (MODE_KEYS.has(e.key)) pointerMode = false;
}

function onReflow(): void {
  const el = current;
  if (el && el.isConnected) moveGlideOver(el, true);
}

// A language switch can flip the writing direction and move every element
// without a scroll or a resize; follow the focused element once layout settled.
function onLayoutChanged(): void {
  nextFrame(onReflow);
}

let stopLocale: (() => void) | null = null;
let stopPerfMode: (() => void) | null = null;

function switchOn(): void {
  if (listening) return;
  listening = true;
  document.addEventListener('focusin', onFocusIn, true);
  document.addEventListener('focusout', onFocusOut, true);
  document.addEventListener('pointerdown', onPointer, { capture: true, passive: true });
  document.addEventListener('pointermove', onPointer, { capture: true, passive: true });
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('scroll', onReflow, { capture: true, passive: true });
  window.addEventListener('resize', onReflow);
  stopLocale = on(EVENTS.localeChanged, onLayoutChanged);
}

function switchOff(): void {
  if (listening) {
    listening = false;
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('focusout', onFocusOut, true);
    document.removeEventListener('pointerdown', onPointer, true);
    document.removeEventListener('pointermove', onPointer, true);
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('scroll', onReflow, true);
    window.removeEventListener('resize', onReflow);
    stopLocale?.();
    stopLocale = null;
  }
  cancelFrame();
  hideGlide();
}

function onPerfModeChanged(e: Event): void {
  const value = (e as CustomEvent<{ value?: unknown }>).detail?.value;
  const on = typeof value === 'boolean' ? value : isPerfMode();
  if (on) switchOff();
  else switchOn();
}

/** Installs the glide once per full page load, when the viewport is at least 48em wide. */
export function startFocusGlide(): void {
  if (typeof document === 'undefined' || installed) return;
  let wide = false;
  try {
    wide = typeof matchMedia === 'function' && matchMedia('(min-width: 48em)').matches;
  } catch {
    wide = false;
  }
  if (!wide) return;
  installed = true;
  stopPerfMode = on(EVENTS.perfModeChanged, onPerfModeChanged);
  if (!isPerfMode()) switchOn();
}

/** Whether the glide is listening now (for the settings page and tests). */
export function isFocusGlideOn(): boolean {
  return listening;
}

/** For tests: back to the state of a fresh page. */
export function resetFocusGlide(): void {
  switchOff();
  stopPerfMode?.();
  stopPerfMode = null;
  installed = false;
  pointerMode = false;
  glide?.remove();
  glide = undefined;
}
