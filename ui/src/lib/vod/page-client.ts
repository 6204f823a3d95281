/** The page's one VOD client, wired to the real bridge, settings, logger and toasts. */
import { invoke, listen } from '../desktop/index';
import { t } from '../i18n/index';
import { isDesktopApp } from '../integrations/index';
import { ffmpegPathSetting, logger, toastWarn, userAgentSetting } from '../shell/index';
import { createVodClient, type VodClient } from './client';

export const vodClient: VodClient = createVodClient({
  desktop: isDesktopApp(),
  invoke,
  listen,
  userAgent: () => userAgentSetting() || '',
  ffmpegPath: () => ffmpegPathSetting() || '',
  warn: (...args) => logger.warn(...args),
  warnCustomPathIgnored: (path) => void toastWarn(t('settings.playback.ffmpegCustomPathIgnored', { reason: path })),
  events: typeof document === 'undefined' ? null : document,
});
