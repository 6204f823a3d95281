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
export { svgIcon, icon, iconShapes, ICONS, type IconName, type IconShape } from './icons';
export { canReadClipboard, readClipboardText, writeClipboardText } from './clipboard';
export { startSpatialNavigation, makeFocusable } from './focus';
export { initUiSounds, playUiSound, type UiSoundName } from './sounds';
export { initHaptics, hapticsSupported, hapticFeedback } from './haptics';
export { initConnectivityBanner } from './connectivity';
export { whenSplashDone } from './splash';
export {
  MAIN_SECTION_ID,
  MAIN_SECTION_SELECTOR,
  scheduleSpatialNavigation,
  stopSpatialNavigation,
  focusEngine,
  trapFocus,
  focusContainer,
  isInsideFocusContainer,
  firstUsableControl,
  isTextEntryField,
  installChoiceEnter,
  type FocusEngine,
} from './focus';
export { startFocusGlide, isFocusGlideOn, hideGlide } from './focus-glide';
export { initKeyboardHelp, openKeyboardHelp, closeKeyboardHelp, isKeyboardHelpOpen, KEYBOARD_HELP_ID } from './focus-help';
export {
  getUiAudioContext,
  keepAudioContextFor,
  UI_SOUND_FILES,
  LAUNCH_CHIMED_KEY,
} from './sounds';
export { HEAD_LAUNCH_CHIME_SCRIPT, headLaunchChime } from './sounds-head';
export { type HapticKind, TOUCH_CAUSE_MS } from './haptics';
export { RECONNECTED_EVENT, type ConnectivityOptions } from './connectivity';
export {
  startSplash,
  SPLASH_ID,
  SPLASH_DONE_ATTR,
  SPLASH_DONE_KEY,
  SPLASH_SEEN_KEY,
  type SplashOptions,
} from './splash';
export {
  initCompositingTrialPrompt,
  fetchCompositingState,
  setCompositingSetting,
  relaunchApp,
  TRIAL_DIALOG_ID,
  type CompositingState,
  type CompositingSetting,
} from './splash-trial';
export { showSystemNotification, trayRouteFor, TRAY_ROUTES, type SystemNotification } from './tray';
export { provideShellServices, shellServices, type IdlePresence, type ShellPlaylistEntry, type ShellServices, type ShellUpdateCheck } from './services';
export { startShell, renderAppVersion } from './layout';
export { headShellStep, HEAD_PAGE_SCRIPT, HUB_PREPAINT_SCRIPT } from './head';
export { resetSpatialNavigationSchedule } from './focus';
export { pageRestart } from './page-restart';
export { brandParts, documentTitle, versionText } from './identity';
export { installCatalogWarming, installNavPending } from './nav';
export { initTitleBar, initResizeEdges } from './layout-window';
export { installHubFirstRun, installKidsHome } from './layout-hub';
