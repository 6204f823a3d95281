/**
 * The player's controls: shaka-player's overlay with entries and buttons of our own (picture-in-
 * picture, subtitle delay, sleep timer, next episode, display mode, stream information), a short
 * text chip over the picture, double-tap seeking on touch screens, media keys, and full screen
 * that follows the device orientation. Texts come from the message catalogue; none of them, nor
 * any stream's metadata, is ever written as markup.
 */
import { getActiveLocale, t } from '../i18n/index';
import './controls.css';
import { bindMenuFocusReturn } from './menu-focus';
import type { Shaka } from './modules';
import type { MenuEntry, PlayerOptions } from './types';

export const CHIP_MS = 1_400;
export const SEEK_STEP_S = 10;
export const DOUBLE_TAP_MS = 350;
export const TAP_INDICATOR_MS = 700;
export const TAP_HINT_MS = 4_000;
export const DEFAULT_ACCENT = 'oklch(0.78 0.15 330)';
const TAP_HINT_KEY = 'nk_hint_tap_seek';
const MINUS = '\u2212';

// ---- chip ---------------------------------------------------------------------------------------

const chipTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

export function showPlayerChip(container: HTMLElement, text: string, durationMs = CHIP_MS): void {
  container.querySelector(':scope > .nk-scale-chip')?.remove();
  const old = chipTimers.get(container);
  if (old !== undefined) clearTimeout(old);
  const chip = document.createElement('div');
  chip.className = 'nk-scale-chip';
  chip.textContent = text;
  chip.style.animationDuration = `${durationMs}ms`;
  container.appendChild(chip);
  chipTimers.set(container, setTimeout(() => chip.remove(), durationMs));
}

function chipIfText(container: HTMLElement, result: unknown): void {
  if (typeof result === 'string' && result) showPlayerChip(container, result);
}

// ---- overlay configuration -----------------------------------------------------------------------

export interface OverlayFacts {
  tv: boolean;
  touch: boolean;
  accent: string;
}

export function overflowMenuButtons(options: PlayerOptions): string[] {
  return [
    'captions',
    ...(options.subtitleDelay ? ['nk_subtitle_delay'] : []),
    ...(options.sleepTimer ? ['nk_sleep_timer'] : []),
    'quality',
    'video_type',
    'language',
    'chapter',
    options.pictureInPicture ? 'nk_pip' : 'picture_in_picture',
    'playback_rate',
    'recenter_vr',
    'toggle_stereoscopic',
  ];
}

export function controlPanelElements(options: PlayerOptions): string[] | null {
  if (!options.onCycleVideoScale && !options.onNextEpisode) return null;
  return [
    'play_pause',
    ...(options.onNextEpisode ? ['nk_next'] : []),
    'time_and_duration',
    ...(options.streamInfo ? ['nk_stream_info'] : []),
    'spacer',
    'mute',
    'volume',
    ...(options.onCycleVideoScale ? ['nk_scale'] : []),
    'fullscreen',
    'overflow_menu',
  ];
}

/**
 * The captions menu names a text track by its language; a track whose file gives no language
 * ("und") would read "Undetermined" although its label says what it is (a track named
 * "Français", say), so such a track is named by its label.
 */
export function undeterminedTrackLabel(_shown: string, track: { language?: string | null; label?: string | null }, type: string): string {
  const language = (track.language ?? '').trim().toLowerCase();
  const label = (track.label ?? '').trim();
  return type === 'text' && (!language || language === 'und') && label ? label : '';
}

export function overlayConfig(options: PlayerOptions, facts: OverlayFacts): Record<string, unknown> {
  const config: Record<string, unknown> = {
    addSeekBar: true,
    overflowMenuButtons: overflowMenuButtons(options),
    enableKeyboardPlaybackControls: !facts.tv,
    forceLandscapeOnFullscreen: true,
    enableFullscreenOnRotation: false,
    seekBarColors: { played: facts.accent },
    volumeBarColors: { level: facts.accent },
    customTrackLabel: undeterminedTrackLabel,
  };
  if (facts.touch) {
    config.seekOnTaps = false;
    config.doubleClickForFullscreen = false;
  }
  const panel = controlPanelElements(options);
  if (panel) config.controlPanelElements = panel;
  return config;
}

function isTouchDevice(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
}

export function currentOverlayFacts(): OverlayFacts {
  const accent = getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim();
  return { tv: document.documentElement.hasAttribute('data-tv'), touch: isTouchDevice(), accent: accent || DEFAULT_ACCENT };
}

// ---- stream information --------------------------------------------------------------------------

export function streamInfoLabel(height: number, language: string | null | undefined, locale: string): string {
  const parts: string[] = [];
  if (height >= 2160) parts.push('4K');
  else if (height > 0) parts.push(`${height}p`);
  const code = (language ?? '').trim().toLowerCase();
  if (code && code !== 'und') {
    try {
      const name = new Intl.DisplayNames([locale], { type: 'language' }).of(code);
      if (name && name !== code) parts.push(name);
    } catch {
      // an odd code shows no language
    }
  }
  return parts.join(' · ');
}

// ---- registered elements ------------------------------------------------------------------------

interface ContainerActions {
  pictureInPicture?: MenuEntry;
  subtitleDelay?: MenuEntry;
  sleepTimer?: MenuEntry;
  onNextEpisode?: () => string | void;
  onCycleVideoScale?: () => string | void;
}

const actions = new WeakMap<HTMLElement, ContainerActions>();
let registered = false;

export function setContainerActions(container: HTMLElement, options: PlayerOptions): void {
  actions.set(container, {
    pictureInPicture: options.pictureInPicture,
    subtitleDelay: options.subtitleDelay,
    sleepTimer: options.sleepTimer,
    onNextEpisode: options.onNextEpisode,
    onCycleVideoScale: options.onCycleVideoScale,
  });
}

type Controls = InstanceType<Shaka['ui']['Controls']>;

function containerOf(controls: Controls): HTMLElement {
  return controls.getVideoContainer();
}

function overflowEntry(S: Shaka, name: string, key: keyof ContainerActions, label: string, icon: string): void {
  S.ui.OverflowMenu.registerElement(name, {
    create(root: HTMLElement, controls: Controls) {
      const container = containerOf(controls);
      const button = document.createElement('button');
      button.className = 'shaka-no-propagation';
      const i = document.createElement('i');
      i.className = 'material-svg-icon';
      i.textContent = icon;
      const text = document.createElement('label');
      text.className = 'shaka-overflow-button-label shaka-overflow-menu-only shaka-simple-overflow-button-label-inline';
      text.textContent = t(label);
      button.append(i, text);
      root.appendChild(button);
      const entry = () => actions.get(container)?.[key] as MenuEntry | undefined;
      const refresh = () => {
        const submenuOpen = !!container.querySelector('.shaka-settings-menu:not(.shaka-hidden)');
        const available = !submenuOpen && (entry()?.available?.() ?? true) && !!entry();
        button.classList.toggle('shaka-hidden', !available);
      };
      refresh();
      const player = controls.getPlayer();
      for (const ev of ['texttrackvisibility', 'textchanged', 'trackschanged']) player?.addEventListener(ev, refresh);
      const menuButton = container.querySelector('.shaka-overflow-menu-button');
      menuButton?.addEventListener('click', refresh);
      button.addEventListener('click', () => {
        controls.hideSettingsMenus();
        chipIfText(container, entry()?.run());
      });
      return {
        release() {
          for (const ev of ['texttrackvisibility', 'textchanged', 'trackschanged']) player?.removeEventListener(ev, refresh);
          menuButton?.removeEventListener('click', refresh);
        },
      } as never;
    },
  });
}

function barButton(S: Shaka, name: string, key: 'onNextEpisode' | 'onCycleVideoScale', classes: string, label: string, icon: string): void {
  S.ui.Controls.registerElement(name, {
    create(root: HTMLElement, controls: Controls) {
      const container = containerOf(controls);
      const button = document.createElement('button');
      button.className = classes;
      button.setAttribute('aria-label', t(label));
      button.textContent = icon;
      button.addEventListener('click', () => chipIfText(container, actions.get(container)?.[key]?.()));
      root.appendChild(button);
      return { release() {} } as never;
    },
  });
}

function streamInfoElement(S: Shaka): void {
  S.ui.Controls.registerElement('nk_stream_info', {
    create(root: HTMLElement, controls: Controls) {
      const label = document.createElement('span');
      label.className = 'nk-stream-info';
      root.appendChild(label);
      const video = controls.getVideo() as HTMLVideoElement;
      const player = controls.getPlayer();
      const update = () => {
        const variant = player?.getVariantTracks().find((v) => v.active);
        label.textContent = streamInfoLabel(video.videoHeight || 0, variant?.language, getActiveLocale());
      };
      for (const ev of ['loadedmetadata', 'resize', 'emptied']) video.addEventListener(ev, update);
      player?.addEventListener('variantchanged', update);
      return {
        release() {
          for (const ev of ['loadedmetadata', 'resize', 'emptied']) video.removeEventListener(ev, update);
          player?.removeEventListener('variantchanged', update);
        },
      } as never;
    },
  });
}

/** Registered once per page; every container keeps its own actions. */
export function registerPlayerElements(S: Shaka): void {
  if (registered) return;
  registered = true;
  overflowEntry(S, 'nk_pip', 'pictureInPicture', 'detail.action.pip', '⧉');
  overflowEntry(S, 'nk_subtitle_delay', 'subtitleDelay', 'detail.subtitleDelay', '⏱');
  overflowEntry(S, 'nk_sleep_timer', 'sleepTimer', 'player.sleep.menu', '☾');
  barButton(S, 'nk_next', 'onNextEpisode', 'nk-scale-button', 'player.nextEpisode', '⏭');
  barButton(S, 'nk_scale', 'onCycleVideoScale', 'nk-scale-button nk-display-mode', 'stream.scale.button', '⛶');
  streamInfoElement(S);
}

// ---- media keys --------------------------------------------------------------------------------

export type KeyAction = { kind: 'play' } | { kind: 'pause' } | { kind: 'seek'; to: number } | null;

export function mediaKeyAction(key: string, s: { paused: boolean; live: boolean; time: number; duration: number }): KeyAction {
  switch (key) {
    case 'MediaPause':
      return { kind: 'pause' };
    case 'MediaPlay':
      return { kind: 'play' };
    case 'MediaPlayPause':
      return s.paused ? { kind: 'play' } : { kind: 'pause' };
    case 'MediaRewind':
    case 'MediaFastForward': {
      if (s.live || !Number.isFinite(s.duration)) return null;
      const step = key === 'MediaRewind' ? -SEEK_STEP_S : SEEK_STEP_S;
      return { kind: 'seek', to: Math.min(Math.max(0, s.time + step), Math.max(0, s.duration - 1)) };
    }
    default:
      return null;
  }
}

// ---- tap seek -----------------------------------------------------------------------------------

export type TapSide = 'back' | 'forward' | null;

export function tapSide(x: number, width: number): TapSide {
  if (x < width / 3) return 'back';
  if (x > (width * 2) / 3) return 'forward';
  return null;
}

/** Remembers taps; a second tap on the same side within 350 ms is a double tap and adds 10 s. */
export class TapSeek {
  private last: { side: TapSide; at: number } | null = null;
  total = 0;

  reset(): void {
    this.last = null;
    this.total = 0;
  }

  /** The seconds to move for this tap, or null when it is no double tap. */
  tap(side: TapSide, now: number): number | null {
    const double = side !== null && this.last?.side === side && now - this.last.at < DOUBLE_TAP_MS;
    this.last = { side, at: now };
    if (!double) {
      this.total = 0;
      return null;
    }
    this.total += SEEK_STEP_S;
    return side === 'back' ? -SEEK_STEP_S : SEEK_STEP_S;
  }
}

export function clampToSeekable(target: number, ranges: TimeRanges): number | null {
  if (!ranges.length) return null;
  const start = ranges.start(0);
  const end = ranges.end(ranges.length - 1) - 1;
  return Math.min(Math.max(target, start), Math.max(start, end));
}

const IGNORED_TAP_TARGETS = '.shaka-bottom-controls, .shaka-settings-menu, .shaka-overflow-menu, button, input';

export interface ControlsBinding {
  /** Whether an address is current, and whether it plays live. */
  current: () => boolean;
  live: () => boolean;
  played: () => boolean;
}

/** Binds the gestures and keys of one mounted player; returns the unbind. */
export function bindPlayerControls(container: HTMLElement, video: HTMLVideoElement, options: PlayerOptions, b: ControlsBinding): () => void {
  const undo: (() => void)[] = [];
  const on = <K extends string>(target: EventTarget, name: K, fn: (e: Event) => void, opts?: AddEventListenerOptions | boolean) => {
    target.addEventListener(name, fn, opts);
    undo.push(() => target.removeEventListener(name, fn, opts));
  };

  on(document, 'keydown', (e) => {
    const k = e as KeyboardEvent;
    if (!b.current() || k.defaultPrevented) return;
    const action = mediaKeyAction(k.key, { paused: video.paused, live: b.live(), time: video.currentTime, duration: video.duration });
    if (!action) return;
    k.preventDefault();
    if (action.kind === 'pause') video.pause();
    else if (action.kind === 'play') void video.play()?.catch(() => {});
    else video.currentTime = action.to;
  });

  // A key inside the player brings its controls up, as a pointer move would.
  on(container, 'keydown', () => container.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })), true);
  undo.push(bindMenuFocusReturn(container));

  if (isTouchDevice()) {
    const taps = new TapSeek();
    let indicator: HTMLElement | null = null;
    let hide: ReturnType<typeof setTimeout> | undefined;
    on(container, 'touchend', (e) => {
      const te = e as TouchEvent;
      if (te.touches.length > 0 || !te.changedTouches.length) return;
      if ((te.target as Element | null)?.closest?.(IGNORED_TAP_TARGETS)) {
        taps.reset();
        return;
      }
      const rect = container.getBoundingClientRect();
      const side = tapSide(te.changedTouches[0].clientX - rect.left, rect.width);
      const step = taps.tap(side, Date.now());
      if (step === null) return;
      te.stopPropagation();
      te.preventDefault();
      const to = clampToSeekable(video.currentTime + step, video.seekable);
      if (to === null) return;
      video.currentTime = to;
      indicator ??= document.createElement('div');
      indicator.className = 'nk-tap-seek';
      indicator.dataset.side = side!;
      indicator.textContent = `${side === 'back' ? MINUS : '+'}${taps.total}`;
      container.appendChild(indicator);
      clearTimeout(hide);
      hide = setTimeout(() => indicator?.remove(), TAP_INDICATOR_MS);
    }, true);
    const hint = () => {
      if (!Number.isFinite(video.duration)) return;
      try {
        if (localStorage.getItem(TAP_HINT_KEY)) return;
        localStorage.setItem(TAP_HINT_KEY, '1');
      } catch {
        return;
      }
      showPlayerChip(container, t('player.hint.tapSeek', { n: SEEK_STEP_S }), TAP_HINT_MS);
    };
    on(video, 'playing', hint, { once: true });
  }

  if (options.fullscreenOnRotate && typeof screen !== 'undefined' && screen.orientation) {
    on(screen.orientation, 'change', () => {
      const landscape = screen.orientation.type.startsWith('landscape');
      if (landscape && b.current() && b.played() && !document.fullscreenElement) void container.requestFullscreen?.().catch(() => {});
      else if (!landscape && document.fullscreenElement === container) void document.exitFullscreen?.().catch(() => {});
    });
  }

  return () => undo.splice(0).forEach((u) => u());
}
