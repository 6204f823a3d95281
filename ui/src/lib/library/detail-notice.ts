/**
 * What a detail page tells the viewer over its player: a start that is slow, a playback that
 * gave up (with the provider's refusal turned into words) and, where trying again can help, a
 * Retry. The texts are the interface's own; nothing the provider sent is shown.
 */
import { t } from '../i18n/index';
import {
  DETAIL_CONNECTION_LIMIT,
  DETAIL_UNSUPPORTED_AUDIO,
  DETAIL_UNSUPPORTED_FORMAT,
  denialVerdict,
} from '../player/index';

export interface FailureNotice {
  key: string;
  /** Whether trying again may help. */
  retry: boolean;
}

/** The message of a give-up, from the player's error detail; `started` tells a stop from a failed start. */
export function failureNotice(detail: string | null | undefined, started: boolean): FailureNotice {
  if (detail === DETAIL_CONNECTION_LIMIT) return { key: 'detail.error.connectionLimit', retry: true };
  if (detail === DETAIL_UNSUPPORTED_FORMAT) return { key: 'detail.error.formatUnsupported', retry: false };
  if (detail === DETAIL_UNSUPPORTED_AUDIO) return { key: 'detail.error.audioUnsupported', retry: false };
  const denied = denialVerdict(detail);
  if (denied) return { key: denied.key, retry: denied.retry };
  return { key: started ? 'detail.error.playbackStopped' : 'detail.error.playbackFailed', retry: true };
}

export interface PlayerNotice {
  /** Shows one message; `retry`, when given, adds the Retry button that runs it. */
  show(kind: 'slow' | 'failure', key: string, retry?: (() => void) | null): void;
  clear(): void;
  /** The message showing, for the pages' checks ("" when none). */
  text(): string;
}

/** The notice as an overlay of the player wrap, above the player's own controls. */
export function playerNotice(wrap: () => HTMLElement | null): PlayerNotice {
  let box: HTMLElement | null = null;
  const clear = () => {
    box?.remove();
    box = null;
  };
  return {
    show(kind, key, retry) {
      clear();
      const host = wrap();
      if (!host) return;
      box = document.createElement('div');
      box.className = `nk-detail-notice nk-detail-notice--${kind}`;
      box.setAttribute('role', kind === 'failure' ? 'alert' : 'status');
      box.dataset.notice = kind;
      const line = document.createElement('p');
      line.className = 'nk-detail-notice__text';
      line.textContent = t(key);
      box.appendChild(line);
      if (retry) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'btn nk-detail-notice__retry';
        button.textContent = t('common.retry');
        button.addEventListener('click', () => {
          clear();
          retry();
        });
        box.appendChild(button);
      }
      host.appendChild(box);
      if (kind === 'failure') box.querySelector('button')?.focus({ preventScroll: true });
    },
    clear,
    text: () => box?.querySelector('.nk-detail-notice__text')?.textContent ?? '',
  };
}
