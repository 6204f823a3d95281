/**
 * The desktop helpers the screen uses (the desktop test, rich presence, the HEVC extension),
 * taken through one replaceable slot: the integrations area provides the real ones, and until
 * it does the least correct behaviour stands here. On Linux no HEVC extension can be
 * installed, so the stand-in only answers whether the device already decodes HEVC.
 */
import { isDesktopShell } from '../desktop/index';
import { canDecodeHevc } from './verdict';

export interface RichPresence {
  playlistId: string;
  details: string;
  state: string;
  largeImage: string;
  largeText: string;
  smallImage: string;
  smallText: string;
  startTimestamp: number;
  buttons?: { label: string; url: string }[];
}

export interface DesktopHelpers {
  isDesktopApp(): boolean;
  setRichPresence(presence: RichPresence): Promise<void> | void;
  clearRichPresence(): Promise<void> | void;
  canInstallHevc(): boolean;
  ensureHevcDecodable(): Promise<boolean>;
}

function mobileOrTouchMac(): boolean {
  if (typeof navigator === 'undefined') return true;
  const ua = navigator.userAgent ?? '';
  if (/Android|iPhone|iPad|iPod/i.test(ua)) return true;
  return /Macintosh/i.test(ua) && (navigator.maxTouchPoints ?? 0) > 1;
}

let desktopApp: boolean | null = null;

const standIns: DesktopHelpers = {
  isDesktopApp() {
    desktopApp ??= typeof window !== 'undefined' && isDesktopShell() && !mobileOrTouchMac();
    return desktopApp;
  },
  setRichPresence: () => {},
  clearRichPresence: () => {},
  canInstallHevc: () => false,
  ensureHevcDecodable: () => Promise.resolve(canDecodeHevc()),
};

let helpers: DesktopHelpers = { ...standIns };

export function provideDesktopHelpers(given: Partial<DesktopHelpers>): void {
  helpers = { ...helpers, ...given };
}

export function desktopHelpers(): DesktopHelpers {
  return helpers;
}

export const isDesktopApp = (): boolean => helpers.isDesktopApp();
