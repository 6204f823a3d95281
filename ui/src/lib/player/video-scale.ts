/**
 * How the picture fills the player: fitted, stretched, zoomed, or boxed to 16:9 or 4:3.
 * The mode is one attribute on the player's container and one style sheet for the page;
 * the two ratio modes also keep a box in pixels that follows the container's size. Where
 * a mode is kept (per channel, per title, as the default) is the caller's business.
 *
 * The display-mode dialog offers the modes with a live preview and a switch that applies
 * the choice to everything; it is built once per page, by script, from text only.
 */
import { t } from '../i18n/index';
import { registerDialogFocus, VIDEO_SCALE_MODES, normalizeVideoScale, type VideoScaleMode } from '../shell/index';

export { VIDEO_SCALE_MODES, type VideoScaleMode };
export const normalizeScaleMode = normalizeVideoScale;

export const SCALE_ATTR = 'data-nk-video-scale';
export const SCALE_STYLE_ID = 'nk-video-scale-style';
export const SCALE_DIALOG_ID = 'nk-video-scale-dialog';
const BOX_PROPS = ['--nk-video-scale-left', '--nk-video-scale-top', '--nk-video-scale-width', '--nk-video-scale-height'] as const;

const LABEL_KEYS: Record<VideoScaleMode, string> = {
  fit: 'stream.scale.fit',
  fill: 'stream.scale.fill',
  zoom: 'stream.scale.zoom',
  '16:9': 'stream.scale.ratio169',
  '4:3': 'stream.scale.ratio43',
};

export function videoScaleLabelKey(mode: unknown): string {
  return typeof mode === 'string' && mode in LABEL_KEYS ? LABEL_KEYS[mode as VideoScaleMode] : 'stream.scale.ratio43';
}

const RATIOS: Partial<Record<VideoScaleMode, number>> = { '16:9': 16 / 9, '4:3': 4 / 3 };

export interface ScaleBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The largest box of `ratio` inside width × height, centred; bad sizes give the whole area. */
export function ratioBox(width: number, height: number, ratio: number): ScaleBox {
  const ok = (n: number) => Number.isFinite(n) && n > 0;
  if (!ok(width) || !ok(height) || !ok(ratio)) return { left: 0, top: 0, width: ok(width) ? width : 0, height: ok(height) ? height : 0 };
  const box = width / height > ratio ? { width: height * ratio, height } : { width, height: width / ratio };
  return { left: (width - box.width) / 2, top: (height - box.height) / 2, ...box };
}

const STYLE = `
[${SCALE_ATTR}="fill"] video { object-fit: fill !important; width: 100% !important; height: 100% !important; }
[${SCALE_ATTR}="zoom"] video { object-fit: cover !important; width: 100% !important; height: 100% !important; }
[${SCALE_ATTR}="ratio"] video {
  position: absolute !important; object-fit: fill !important; inset: auto !important; margin: 0 !important;
  left: var(--nk-video-scale-left, 0) !important; top: var(--nk-video-scale-top, 0) !important;
  width: var(--nk-video-scale-width, 100%) !important; height: var(--nk-video-scale-height, 100%) !important;
}`;

function ensureStyle(): void {
  if (document.getElementById(SCALE_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = SCALE_STYLE_ID;
  style.textContent = STYLE;
  document.head.appendChild(style);
}

export interface VideoScaler {
  apply(mode: unknown): void;
  dispose(): void;
}

export function createVideoScaler(container: () => HTMLElement | null): VideoScaler {
  let stop: (() => void) | null = null;

  const clear = (el: HTMLElement | null) => {
    stop?.();
    stop = null;
    if (!el) return;
    el.removeAttribute(SCALE_ATTR);
    for (const p of BOX_PROPS) el.style.removeProperty(p);
  };

  const keepBox = (el: HTMLElement, ratio: number) => {
    let reference: Element | null = null;
    let frame: number | null = null;
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    const measure = () => {
      const video = el.querySelector('video');
      const ref = (video?.offsetParent as HTMLElement | null) ?? el;
      if (ref !== reference) {
        if (reference) observer?.unobserve(reference);
        reference = ref;
        observer?.observe(ref);
      }
      const box = ratioBox(ref.clientWidth, ref.clientHeight, ratio);
      el.style.setProperty('--nk-video-scale-left', `${box.left}px`);
      el.style.setProperty('--nk-video-scale-top', `${box.top}px`);
      el.style.setProperty('--nk-video-scale-width', `${box.width}px`);
      el.style.setProperty('--nk-video-scale-height', `${box.height}px`);
    };
    const soon = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        measure();
      });
    };
    window.addEventListener('resize', soon);
    document.addEventListener('fullscreenchange', soon);
    measure();
    return () => {
      observer?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener('resize', soon);
      document.removeEventListener('fullscreenchange', soon);
    };
  };

  return {
    apply(given) {
      const el = container();
      if (!el) return;
      ensureStyle();
      clear(el);
      const mode = normalizeScaleMode(given);
      if (mode === 'fit') return;
      const ratio = RATIOS[mode];
      if (ratio === undefined) {
        el.setAttribute(SCALE_ATTR, mode);
        return;
      }
      el.setAttribute(SCALE_ATTR, 'ratio');
      stop = keepBox(el, ratio);
    },
    dispose() {
      clear(container());
    },
  };
}

// ---- the display-mode dialog ---------------------------------------------------------

export interface VideoScaleDialogOptions {
  currentMode: unknown;
  onPreview?: (mode: VideoScaleMode) => void;
  applyAllLabelKey?: string;
  applyAllDefault?: boolean;
}

export interface VideoScaleChoice {
  mode: VideoScaleMode;
  applyToAll: boolean;
}

interface DialogState {
  dialog: HTMLDialogElement;
  resolve: ((choice: VideoScaleChoice | null) => void) | null;
  preview: ((mode: VideoScaleMode) => void) | null;
  lastPreview: VideoScaleMode | null;
}

let state: DialogState | null = null;

function part<T extends HTMLElement = HTMLElement>(root: HTMLElement, role: string): T {
  return root.querySelector(`[data-role="${role}"]`) as T;
}

function settle(choice: VideoScaleChoice | null): void {
  const s = state;
  if (!s?.resolve) return;
  const resolve = s.resolve;
  s.resolve = null;
  s.preview = null;
  resolve(choice);
}

function closeDialog(dialog: HTMLDialogElement): void {
  if (typeof dialog.close === 'function' && dialog.open) dialog.close();
  else dialog.removeAttribute('open');
  settle(null);
}

function buildDialog(): DialogState {
  const dialog = document.createElement('dialog');
  dialog.id = SCALE_DIALOG_ID;
  dialog.className = 'nk-dialog nk-video-scale';
  dialog.setAttribute('aria-labelledby', `${SCALE_DIALOG_ID}-title`);
  const title = document.createElement('h2');
  title.id = `${SCALE_DIALOG_ID}-title`;
  title.dataset.role = 'title';
  const list = document.createElement('div');
  list.dataset.role = 'list';
  list.setAttribute('role', 'radiogroup');
  list.setAttribute('aria-labelledby', title.id);
  for (const mode of VIDEO_SCALE_MODES) {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.role = 'mode-btn';
    b.dataset.mode = mode;
    b.setAttribute('role', 'radio');
    const glyph = document.createElement('span');
    glyph.dataset.role = 'mode-glyph';
    glyph.dataset.mode = mode;
    glyph.setAttribute('aria-hidden', 'true');
    const label = document.createElement('span');
    label.dataset.role = 'mode-label';
    const radio = document.createElement('span');
    radio.dataset.role = 'mode-radio';
    const dot = document.createElement('span');
    dot.dataset.role = 'mode-radio-dot';
    radio.appendChild(dot);
    b.append(glyph, label, radio);
    const preview = () => {
      const s = state;
      if (!s?.preview || s.lastPreview === mode) return;
      s.lastPreview = mode;
      s.preview(mode);
    };
    b.addEventListener('focus', preview);
    b.addEventListener('pointerenter', preview);
    b.addEventListener('click', () => {
      const applyToAll = part<HTMLInputElement>(dialog, 'apply-all').checked;
      settle({ mode, applyToAll });
      closeDialog(dialog);
    });
    list.appendChild(b);
  }
  const switchRow = document.createElement('label');
  switchRow.className = 'nk-check nk-switch';
  const applyAll = document.createElement('input');
  applyAll.type = 'checkbox';
  applyAll.setAttribute('role', 'switch');
  applyAll.dataset.role = 'apply-all';
  const applyAllLabel = document.createElement('span');
  applyAllLabel.dataset.role = 'apply-all-label';
  switchRow.append(applyAll, applyAllLabel);
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'btn btn-ghost';
  close.dataset.role = 'close';
  close.addEventListener('click', () => closeDialog(dialog));
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) closeDialog(dialog);
  });
  // Escape and any other way the dialog closes: whoever waits learns that nothing was chosen.
  dialog.addEventListener('close', () => settle(null));
  const header = document.createElement('header');
  header.className = 'nk-dialog__header';
  header.append(title, close);
  dialog.append(header, list, switchRow);
  document.body.appendChild(dialog);
  registerDialogFocus(dialog, { defaultElement: `#${SCALE_DIALOG_ID} [data-role="mode-btn"][aria-checked="true"]` });
  return { dialog, resolve: null, preview: null, lastPreview: null };
}

export function openVideoScaleDialog(options: VideoScaleDialogOptions): Promise<VideoScaleChoice | null> {
  settle(null);
  if (!state || !state.dialog.isConnected) state = buildDialog();
  const s = state;
  const { dialog } = s;
  const current = normalizeScaleMode(options.currentMode);
  const promise = new Promise<VideoScaleChoice | null>((resolve) => (s.resolve = resolve));
  s.preview = options.onPreview ?? null;
  s.lastPreview = current;
  part(dialog, 'title').textContent = t('stream.scale.title');
  part(dialog, 'close').textContent = t('common.close');
  part(dialog, 'apply-all-label').textContent = t(options.applyAllLabelKey ?? 'stream.scale.applyAll');
  part<HTMLInputElement>(dialog, 'apply-all').checked = options.applyAllDefault === true;
  for (const b of Array.from(dialog.querySelectorAll<HTMLElement>('[data-role="mode-btn"]'))) {
    const mode = b.dataset.mode as VideoScaleMode;
    const on = mode === current;
    b.setAttribute('aria-checked', on ? 'true' : 'false');
    b.toggleAttribute('data-checked', on);
    part(b, 'mode-label').textContent = t(videoScaleLabelKey(mode));
  }
  if (!dialog.open) {
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  }
  return promise;
}
