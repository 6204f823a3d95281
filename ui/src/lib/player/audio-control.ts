/**
 * The player's audio track button: shown while the current source offers two audio tracks or
 * more, it opens a short list of them and hands the viewer's choice back to the source. It sits
 * in the player's container rather than in shaka-player's overlay, because a remuxed title plays
 * through the MPEG-TS engine with the overlay switched off, and the viewer must be able to pick
 * another track (or the original one) there too. Track names come from the files: text only.
 */
import { t } from '../i18n/index';
import type { AudioTrackSource } from './types';

export interface AudioControl {
  setSource(source: AudioTrackSource | null): void;
  destroy(): void;
}

const GLYPH = '\u266B';

export function createAudioControl(container: HTMLElement): AudioControl {
  const root = document.createElement('div');
  root.className = 'nk-audio-control';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'nk-audio-button';
  button.setAttribute('aria-haspopup', 'menu');
  button.setAttribute('aria-expanded', 'false');
  button.textContent = GLYPH;
  const menu = document.createElement('div');
  menu.className = 'nk-audio-menu';
  menu.setAttribute('role', 'menu');
  menu.hidden = true;
  root.append(button, menu);
  root.hidden = true;
  container.appendChild(root);

  let source: AudioTrackSource | null = null;
  let unsubscribe: (() => void) | null = null;

  const isOpen = () => !menu.hidden;

  function close(): void {
    if (!isOpen()) return;
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', onOutside, true);
  }

  function open(): void {
    if (isOpen() || root.hidden) return;
    menu.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    document.addEventListener('pointerdown', onOutside, true);
    const chosen = menu.querySelector<HTMLElement>('[aria-checked="true"]') ?? menu.querySelector<HTMLElement>('button');
    chosen?.focus();
  }

  function onOutside(e: Event): void {
    if (!root.contains(e.target as Node | null)) close();
  }

  function redraw(): void {
    let list: ReturnType<AudioTrackSource['list']> = [];
    try {
      list = source?.list() ?? [];
    } catch {
      list = [];
    }
    const label = t('player.audio');
    button.setAttribute('aria-label', label);
    button.title = label;
    menu.setAttribute('aria-label', label);
    root.hidden = list.length < 2;
    if (root.hidden) close();
    const picked = source;
    menu.replaceChildren(
      ...list.map((item) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'nk-audio-menu__item';
        b.setAttribute('role', 'menuitemradio');
        b.setAttribute('aria-checked', item.active ? 'true' : 'false');
        b.dataset.trackId = String(item.id);
        b.textContent = item.label;
        b.addEventListener('click', (e) => {
          e.stopPropagation();
          close();
          if (picked === source) picked?.select(String(item.id));
          button.focus();
        });
        return b;
      }),
    );
  }

  button.addEventListener('click', (e) => {
    e.stopPropagation();
    if (isOpen()) close();
    else open();
  });
  root.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !isOpen()) return;
    e.stopPropagation();
    close();
    button.focus();
  });

  return {
    setSource(next) {
      if (next === source) return;
      unsubscribe?.();
      unsubscribe = null;
      source = next;
      if (next) {
        try {
          unsubscribe = next.subscribe(redraw);
        } catch {
          unsubscribe = null;
        }
      }
      close();
      redraw();
    },
    destroy() {
      unsubscribe?.();
      unsubscribe = null;
      source = null;
      close();
      root.remove();
    },
  };
}
