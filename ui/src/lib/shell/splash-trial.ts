/**
 * The rendering trial prompt. After the program restarted to try the faster (composited)
 * rendering mode, the first page asks, once the splash has gone, whether to keep it.
 * Linux desktop shell only: no other platform ever asks the backend about compositing.
 */
import { invoke, isDesktopShell } from '../desktop/index';
import { t } from '../i18n/index';
import { trapDialogFocus } from './dialogs';
import { logger } from './logger';
import { whenSplashDone } from './splash';
import { toastError, toastSuccess } from './toasts';

export const TRIAL_DIALOG_ID = 'nk-compositing-trial-dialog';

export type CompositingSetting = 'auto' | 'fast' | 'safe' | string;

export interface CompositingState {
  platformSupported: boolean;
  detection: unknown;
  setting: CompositingSetting;
  active: boolean;
  envOverride: unknown;
  trialActive: boolean;
}

function isLinuxDesktopShell(): boolean {
  if (!isDesktopShell() || typeof navigator === 'undefined') return false;
  const ua = (navigator.userAgent ?? '').toLowerCase();
  return ua.includes('linux') && !ua.includes('android');
}

/** The backend's compositing state on a Linux desktop shell; null anywhere else or on failure. */
export async function fetchCompositingState(): Promise<CompositingState | null> {
  if (!isLinuxDesktopShell()) return null;
  try {
    return (await invoke('compositing_state')) as CompositingState;
  } catch (e) {
    logger.warn('[compositing] state fetch failed:', e);
    return null;
  }
}

/** Stores the rendering choice; rejects when the backend refuses. */
export async function setCompositingSetting(setting: CompositingSetting): Promise<void> {
  await invoke('compositing_set', { setting });
}

/** Restarts the program through the process plugin. */
export async function relaunchApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

function button(role: string, className: string, text: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.dataset.role = role;
  b.textContent = text;
  return b;
}

function buildDialog(): HTMLDialogElement {
  const dialog = document.createElement('dialog');
  dialog.id = TRIAL_DIALOG_ID;
  dialog.className = 'nk-trial';
  dialog.setAttribute('aria-labelledby', `${TRIAL_DIALOG_ID}-title`);

  const title = document.createElement('h2');
  title.id = `${TRIAL_DIALOG_ID}-title`;
  title.className = 'nk-trial__title';
  title.textContent = t('rendering.trial.title');
  const body = document.createElement('p');
  body.className = 'nk-trial__body';
  body.textContent = t('rendering.trial.body');

  const back = button('switch-back', 'btn nk-trial__back', t('rendering.trial.switchBack'));
  const keep = button('keep', 'btn nk-trial__keep', t('rendering.trial.keep'));
  const actions = document.createElement('div');
  actions.className = 'nk-trial__actions';
  actions.append(back, keep);
  dialog.append(title, body, actions);

  let untrap: (() => void) | undefined;
  const close = () => {
    if (dialog.open && typeof dialog.close === 'function') dialog.close();
    else onClosed();
  };
  const onClosed = () => {
    untrap?.();
    untrap = undefined;
    dialog.remove();
  };
  const busy = (on: boolean) => {
    back.disabled = on;
    keep.disabled = on;
  };

  dialog.addEventListener('close', onClosed);
  // A click on the dialog element itself is a click on its backdrop: no change.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close();
  });

  keep.addEventListener('click', async () => {
    busy(true);
    try {
      await setCompositingSetting('fast');
      toastSuccess(t('rendering.trial.keptToast'));
    } catch (e) {
      logger.warn('[compositing] failed to keep fast rendering:', e);
      toastError(t('rendering.trial.errorToast'));
    } finally {
      close();
    }
  });

  back.addEventListener('click', async () => {
    busy(true);
    try {
      await setCompositingSetting('safe');
    } catch (e) {
      logger.warn('[compositing] failed to switch back to safe rendering:', e);
      toastError(t('rendering.trial.errorToast'));
      close();
      return;
    }
    close();
    try {
      await relaunchApp();
    } catch (e) {
      logger.warn('[compositing] relaunch failed:', e);
    }
  });

  document.body.appendChild(dialog);
  untrap = trapDialogFocus(dialog, { defaultElement: `#${TRIAL_DIALOG_ID} [data-role='keep']` });
  return dialog;
}

/** Asks to keep or revert the rendering trial, once the splash is done. */
export async function initCompositingTrialPrompt(): Promise<void> {
  if (!isLinuxDesktopShell()) return;
  try {
    await whenSplashDone();
    if (document.getElementById(TRIAL_DIALOG_ID)) return;
    const state = await fetchCompositingState();
    if (!state || state.trialActive !== true || document.getElementById(TRIAL_DIALOG_ID)) return;
    const dialog = buildDialog();
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  } catch (e) {
    logger.warn('[compositing] trial prompt failed:', e);
  }
}
