/**
 * Making HEVC decodable where the platform sells it as an add-on (Windows): the store page
 * for store builds, otherwise a verified download of the extension bundle handed to the
 * backend installer, then an offer to restart. Elsewhere it is never offered.
 */
import { invoke, loadFsPlugin, loadPathPlugin } from '../desktop/index';
import { t } from '../i18n/index';
import { confirmDialog, logger, toast, toastError } from '../shell/index';
import { providerFetch } from '../net/index';
import { canDecodeHevc, resetCapabilityProbes } from '../base/index';
import { hasBridge, isStoreBuild, openExternal, userAgent } from './desktop';

// The one answer to "does HEVC decode here", which the live screen reads too.
export { canDecodeHevc };

export const HEVC_BUNDLE_FILE = 'Microsoft.HEVCVideoExtension.appxbundle';
export const HEVC_STORE_URL = 'https://apps.microsoft.com/detail/9N4WGH0Z6VHQ';

// The address and its digest are build settings that belong together; a build without
// them can download nothing that passes the check, so nothing unverified is ever written.
const env = (import.meta as { env?: Record<string, string | undefined> }).env;
export const hevcBundle = {
  url: (env?.PUBLIC_NK_HEVC_BUNDLE_URL ?? '').trim(),
  sha256: (env?.PUBLIC_NK_HEVC_BUNDLE_SHA256 ?? '').trim().toLowerCase(),
};

/** The extension is only for sale on Windows, and only the program can install it. */
export function canInstallHevcExtension(): boolean {
  return hasBridge() && /Windows/i.test(userAgent());
}

export const canInstallHevc = canInstallHevcExtension;

function hexOf(buf: ArrayBuffer): string {
  return Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Downloads and checks the bundle, writes it to the local data folder, answers its path. */
export async function downloadHevcBundle(): Promise<string> {
  const res = await providerFetch(hevcBundle.url);
  if (res.status < 200 || res.status > 299) throw new Error(`download HTTP ${res.status}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  const digest = hexOf(await crypto.subtle.digest('SHA-256', bytes));
  const expected = hevcBundle.sha256;
  if (!expected || digest !== expected) throw new Error('HASH_MISMATCH');
  const path = await loadPathPlugin();
  const fs = await loadFsPlugin();
  const file = await path.join(await path.appLocalDataDir(), HEVC_BUNDLE_FILE);
  await fs.writeFile(file, bytes);
  return file;
}

const INSTALL_TITLES: ReadonlyArray<[string, string]> = [
  ['MISSING_DEP:', 'hevc.missingDep'],
  ['PERMISSION:', 'hevc.permissionError'],
  ['TIMEOUT:', 'hevc.timeout'],
];

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The toast title key and description for an install refusal. */
export function hevcInstallErrorView(err: unknown): { titleKey: string; description: string } {
  const text = errorText(err);
  const titleKey = INSTALL_TITLES.find(([prefix]) => text.startsWith(prefix))?.[1] ?? 'hevc.installError';
  const description = text.replace(/^[A-Z_]+:/, '').trim().slice(0, 300);
  return { titleKey, description };
}

export function showHevcInstallError(err: unknown): void {
  logger.error('[nk:hevc] install failed:', errorText(err));
  const { titleKey, description } = hevcInstallErrorView(err);
  toastError(t(titleKey), { description });
}

let inFlight = false;

export interface EnsureHevcOptions {
  /** The settings page's wording rather than a channel's. */
  generic?: boolean;
}

/** True only when HEVC already plays; every other outcome, an install included, is false. */
export async function ensureHevcDecodable(opts: EnsureHevcOptions = {}): Promise<boolean> {
  try {
    if (canDecodeHevc()) return true;
  } catch {
    // A failing probe counts as not decodable.
  }
  if (!canInstallHevcExtension() || inFlight) return false;
  inFlight = true;
  const generic = opts?.generic === true;
  try {
    if (await isStoreBuild()) {
      const go = await confirmDialog({
        title: t('hevc.title'),
        message: t(generic ? 'hevc.storeBodyGeneric' : 'hevc.storeBody'),
        confirmLabel: t('hevc.openStore'),
      });
      if (go) await openExternal(HEVC_STORE_URL);
      return false;
    }
    const go = await confirmDialog({
      title: t('hevc.title'),
      message: t(generic ? 'hevc.downloadBodyGeneric' : 'hevc.downloadBody'),
      confirmLabel: t('hevc.download'),
    });
    if (!go) return false;
    const dismiss = toast({ title: t('hevc.installing'), duration: 0 });
    let file: string;
    try {
      file = await downloadHevcBundle();
    } catch (e) {
      dismiss();
      logger.error('[nk:hevc] download failed:', e);
      const text = String(e);
      toastError(t(text.includes('HASH_MISMATCH') ? 'hevc.hashError' : 'hevc.downloadError'), {
        description: text.slice(0, 300),
      });
      return false;
    }
    try {
      await invoke('install_appx_package', { path: file });
    } catch (e) {
      dismiss();
      showHevcInstallError(e);
      return false;
    }
    dismiss();
    const restart = await confirmDialog({
      title: t('hevc.installedTitle'),
      message: t('hevc.restartBody'),
      confirmLabel: t('hevc.restart'),
    });
    if (restart) await invoke('plugin:process|restart', {});
    return false;
  } catch (e) {
    logger.warn('[nk:hevc] ensureHevcDecodable failed:', e);
    return false;
  } finally {
    inFlight = false;
  }
}

/** Forgets the per-page answers; for tests that change the platform. */
export function resetHevcForTests(): void {
  resetCapabilityProbes();
  inFlight = false;
}
