/**
 * The offline notice. Going offline shows one lasting warning toast; coming back dismisses
 * it, tells the page ("nk:reconnected", which live TV uses to recover its channel) and
 * refreshes the active playlist's catalogue.
 */
import { t } from '../i18n/index';
import { logger } from './logger';
import { toast, type DismissToast } from './toasts';
import { shellServices } from './services';

export const RECONNECTED_EVENT = 'nk:reconnected';
export const RECONNECT_FAILED_TOAST_MS = 4000;

export interface WarmupModule {
  warmupActive: () => Promise<unknown>;
}

export interface ConnectivityOptions {
  /** Loads the catalogue warm-up on demand; replaceable for tests. */
  loadWarmup?: () => Promise<WarmupModule>;
}

const defaultLoadWarmup = async (): Promise<WarmupModule> => ({ warmupActive: () => shellServices.warmupActive() });

let installed = false;
let dismissOffline: DismissToast | undefined;
let loadWarmup: () => Promise<WarmupModule> = defaultLoadWarmup;

/** A message, or its English text when the lookup gives nothing usable. */
function text(key: string, english: string): string {
  const v = t(key);
  return v && v !== key ? v : english;
}

function showOffline(): void {
  // One notice per outage, even after the user closed it.
  if (dismissOffline) return;
  dismissOffline = toast({
    title: text('stream.offline.title', 'You are offline'),
    description: text('stream.offline.body', 'Reconnect to keep watching.'),
    variant: 'warn',
    duration: 0,
  });
}

async function onOnline(): Promise<void> {
  const dismiss = dismissOffline;
  dismissOffline = undefined;
  try {
    dismiss?.();
  } catch {
    // The toast is gone already.
  }
  try {
    document.dispatchEvent(new CustomEvent(RECONNECTED_EVENT));
  } catch {
    // A listener's failure is its own.
  }
  let mod: WarmupModule;
  try {
    mod = await loadWarmup();
  } catch (e) {
    logger.warn('[nk:connectivity] catalog module load failed after reconnect:', e);
    return;
  }
  try {
    await mod.warmupActive();
  } catch (e) {
    logger.warn('[nk:connectivity] warmup after reconnect failed:', e);
    toast({
      title: text('stream.offline.reconnectFailedTitle', 'Still having trouble'),
      description: text(
        'stream.offline.reconnectFailedBody',
        "Reconnected, but couldn't refresh the catalog. Check your playlist or try again.",
      ),
      variant: 'warn',
      duration: RECONNECT_FAILED_TOAST_MS,
    });
  }
}

function onOnlineEvent(): void {
  void onOnline();
}

/** Installs the network watch once per page; later calls do nothing. */
export function initConnectivityBanner(options: ConnectivityOptions = {}): void {
  if (typeof window === 'undefined' || installed) return;
  installed = true;
  loadWarmup = options.loadWarmup ?? defaultLoadWarmup;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) showOffline();
  window.addEventListener('offline', showOffline);
  window.addEventListener('online', onOnlineEvent);
}

/** For tests: a fresh page. */
export function resetConnectivityBanner(): void {
  if (typeof window !== 'undefined') {
    window.removeEventListener('offline', showOffline);
    window.removeEventListener('online', onOnlineEvent);
  }
  installed = false;
  dismissOffline = undefined;
  loadWarmup = defaultLoadWarmup;
}
