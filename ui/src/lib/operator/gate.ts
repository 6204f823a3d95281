/**
 * The decisions of the profile gate, kept apart from its markup so that they can be checked
 * without a page: which screen follows which, what a refusal says, what a tile does.
 */
import { t } from '../i18n/index';
import { ProfileError, type Profile } from './profiles';

export type GateScreen = 'pick' | 'manage' | 'pin' | 'newPin' | 'forgot' | 'form';
export type PinPurpose = 'enter' | 'edit' | 'delete' | 'kidsExit';

export const GATE_SCREENS: readonly GateScreen[] = ['pick', 'manage', 'pin', 'newPin', 'forgot', 'form'];

/** Everything but digits dropped, at most four kept. */
export const pinDigits = (text: string): string => String(text ?? '').replace(/\D+/g, '').slice(0, 4);

export function refusalMessage(err: unknown, now: number = Date.now()): string {
  if (err instanceof ProfileError) {
    switch (err.code) {
      case 'pin-wrong':
        return t('profiles.pinWrong', { n: err.triesLeft ?? 0 });
      case 'pin-locked-out':
        return t('profiles.pinLocked', { m: Math.max(1, Math.ceil(((err.until ?? now) - now) / 60_000)) });
      case 'code-wrong':
        return t('profiles.codeWrong');
      case 'last-profile':
        return t('profiles.lastProfile');
      case 'name-required':
        return t('profiles.nameRequired');
      case 'too-many':
        return t('profiles.tooMany');
      case 'pin-invalid':
        return t('profiles.newPin');
      case 'pin-offline':
        return t('profiles.pinOffline');
      case 'kids-locked':
      case 'kids-exit':
        return t('profiles.kidsLocked');
      case 'not-found':
        return t('profiles.notFound');
    }
  }
  const status = err && typeof err === 'object' ? (err as { status?: unknown }).status : undefined;
  return typeof status === 'number' ? t('profiles.failed') : t('profiles.offline');
}

/** What choosing a tile on the "pick" screen leads to. */
export function tileAction(
  chosen: Profile,
  active: Profile | undefined,
  forced: boolean,
): 'ask-pin' | 'ask-code' | 'switch' {
  const current = !forced && !!active && chosen.id === active.id;
  if (chosen.hasPin && !current) return 'ask-pin';
  if (active?.isKids && !chosen.isKids && !current) return 'ask-code';
  return 'switch';
}

/** The screen that Back leads to. */
export function backScreen(screen: GateScreen, purpose: PinPurpose, creating: boolean): GateScreen | 'close' {
  switch (screen) {
    case 'newPin':
      return 'form';
    case 'forgot':
      return purpose === 'kidsExit' ? 'pick' : 'pin';
    case 'pin':
      return purpose === 'enter' ? 'pick' : 'manage';
    case 'form':
      return creating ? 'pick' : 'manage';
    case 'manage':
      return 'pick';
    default:
      return 'close';
  }
}
