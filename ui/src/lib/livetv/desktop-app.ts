/**
 * The desktop helpers the screen uses (the desktop test, rich presence, the HEVC extension),
 * taken through one replaceable slot so that tests of the screen can stand in for them.
 */
import {
  canInstallHevc,
  clearRichPresence,
  ensureHevcDecodable,
  isDesktopApp as integrationsDesktopApp,
  setRichPresence,
  type RichPresence,
} from '../integrations/index';

export type { RichPresence };

export interface DesktopHelpers {
  isDesktopApp(): boolean;
  setRichPresence(presence: RichPresence): Promise<void> | void;
  clearRichPresence(): Promise<void> | void;
  canInstallHevc(): boolean;
  ensureHevcDecodable(): Promise<boolean>;
}

let helpers: DesktopHelpers = {
  isDesktopApp: integrationsDesktopApp,
  setRichPresence,
  clearRichPresence,
  canInstallHevc,
  ensureHevcDecodable: () => ensureHevcDecodable(),
};

export function provideDesktopHelpers(given: Partial<DesktopHelpers>): void {
  helpers = { ...helpers, ...given };
}

export function desktopHelpers(): DesktopHelpers {
  return helpers;
}

export const isDesktopApp = (): boolean => helpers.isDesktopApp();
