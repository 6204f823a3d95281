export { logger, formatLogArgument, type Logger } from './logger';
export { redactLogText } from './redact';
export * from './settings';
export {
  toast,
  toastSuccess,
  toastError,
  toastWarn,
  MAX_TOASTS,
  DEFAULT_TOAST_MS,
  type ToastOptions,
  type ToastVariant,
  type ToastAction,
  type DismissToast,
} from './toasts';
export {
  confirmDialog,
  trapDialogFocus,
  registerDialogFocus,
  createFocusSection,
  menuFocusSection,
  openFocusSectionCount,
  type ConfirmOptions,
  type TrapOptions,
  type FocusSection,
} from './dialogs';
export { svgIcon, icon, ICONS, type IconName } from './icons';
export { canReadClipboard, readClipboardText, writeClipboardText } from './clipboard';
export { startSpatialNavigation, makeFocusable } from './focus';
export { initUiSounds, playUiSound, type UiSoundName } from './sounds';
export { initHaptics, hapticsSupported, hapticFeedback } from './haptics';
export { initConnectivityBanner } from './connectivity';
export { whenSplashDone } from './splash';
