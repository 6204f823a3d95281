/**
 * The settings page's Advanced rows: performance mode, interface sounds, touch feedback, the
 * TV safe area, the guide's time zone, the channel column width, the connection check, the
 * log folders, the rendering mode and the automatic audio fix. Every row reads and writes
 * through the same accessor or key its readers elsewhere use, and shows the value read back
 * after a write, so a refused or normalised write is visible at once.
 */
import { EVENTS } from '../../lib/base/index';
import { t, LOCALE_EVENT } from '../../lib/i18n/index';
import { isDesktopShell, appDataDir, appLogDir, openPath, open as openFileDialog } from '../../lib/desktop/index';
import { getActiveEntry } from '../../lib/catalogue/index';
import { showHealthPanel } from '../catalogue/health-panel';
import { EPG_LOADED_EVENT, EPG_OFFSET_CHANGED_EVENT, epgOffsetSetting, getEpgData, setEpgOffsetSetting } from '../../lib/guide/index';
import { audioTranscodeClient, type FfmpegStatus } from '../../lib/livetv/index';
import {
  writeClipboardText,
  hapticFeedback,
  hapticsSupported,
  logger,
  playUiSound,
  fetchCompositingState,
  relaunchApp,
  setCompositingSetting,
  type CompositingState,
  getFfmpegPath,
  getTvOverscan,
  isAudioTranscodeAuto,
  isHapticsEnabled,
  isPerfMode,
  isUiSoundsEnabled,
  readSetting,
  setAudioTranscodeAuto,
  setFfmpegPath,
  setHapticsEnabled,
  setPerfMode,
  setTvOverscan,
  setUiSoundsEnabled,
  writeSetting,
  toastError,
} from '../../lib/shell/index';

type Later = (fn: () => void, ms: number) => void;
type Flash = (id: string, text: string) => void;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

// ---------------------------------------------------------------- binding helpers

/**
 * A switch shows its reader; a change goes to the writer, the switch then shows the reader
 * again (a refused write snaps back) and the follow-up gets the state the viewer chose.
 */
export function bindSettingSwitch(
  id: string,
  read: () => boolean,
  write: (on: boolean) => void,
  follow: ((on: boolean) => void) | null,
  signal: AbortSignal,
): void {
  const box = byId<HTMLInputElement>(id);
  if (!box) return;
  box.checked = read();
  box.addEventListener(
    'change',
    () => {
      const chosen = box.checked;
      write(chosen);
      box.checked = read();
      follow?.(chosen);
    },
    { signal },
  );
}

/**
 * A select shows its reader's value; a value it has no option for is appended under the
 * labeller's text rather than silently shown as another one. Answers the refresh step.
 */
export function bindSettingSelect(
  id: string,
  read: () => string,
  write: (value: string) => void,
  label: ((value: string) => string) | null,
  signal: AbortSignal,
): () => void {
  const select = byId<HTMLSelectElement>(id);
  if (!select) return () => {};
  const refresh = () => {
    const value = read();
    if (![...select.options].some((o) => o.value === value)) {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label ? label(value) : value;
      select.append(o);
    }
    select.value = value;
  };
  refresh();
  select.addEventListener(
    'change',
    () => {
      write(select.value);
      refresh();
    },
    { signal },
  );
  return refresh;
}

function fillOptions(select: HTMLSelectElement, values: readonly string[], label: (v: string) => string): void {
  select.replaceChildren(
    ...values.map((v) => {
      const o = document.createElement('option');
      o.value = v;
      o.textContent = label(v);
      return o;
    }),
  );
}

// ---------------------------------------------------------------- values

export const OVERSCAN_VALUES = ['0', '2', '4', '6', '8'] as const;
export const CHANNEL_WIDTHS = ['22', '28', '34', '42'] as const;
const CHANNEL_WIDTH_KEY = 'nk_channels_w';
const DEFAULT_CHANNEL_WIDTH = 28;
const WIDTH_LABELS: Record<string, string> = {
  '22': 'settings.livetvLayout.width.compact',
  '28': 'settings.livetvLayout.width.default',
  '34': 'settings.livetvLayout.width.wide',
  '42': 'settings.livetvLayout.width.xWide',
};

/** The channel column width in rem: a stored value counts only from 18 to 60, as in the page head. */
export function channelWidth(): number {
  const raw = readSetting(CHANNEL_WIDTH_KEY);
  const n = raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 18 && n <= 60 ? n : DEFAULT_CHANNEL_WIDTH;
}

export function setChannelWidth(value: string): void {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return;
  document.documentElement.style.setProperty('--nk-channels-w', `${n}rem`);
  writeSetting(CHANNEL_WIDTH_KEY, n === DEFAULT_CHANNEL_WIDTH ? '' : String(n));
}

/** -210 reads "UTC-03:30", 0 "UTC+00:00", 840 "UTC+14:00". */
export function utcOffsetLabel(minutes: number): string {
  const abs = Math.abs(minutes);
  const hh = String(Math.floor(abs / 60)).padStart(2, '0');
  const mm = String(abs % 60).padStart(2, '0');
  return `UTC${minutes < 0 ? '-' : '+'}${hh}:${mm}`;
}

export const EPG_OFFSETS: readonly number[] = Array.from({ length: 53 }, (_, i) => -720 + i * 30);

/** The detail of a custom-path error: the text after its first colon, unless it starts with one. */
export function ffmpegErrorDetail(error: string): string {
  const colon = error.indexOf(':');
  return colon > 0 ? error.slice(colon + 1) : error;
}

const FFMPEG_SOURCES: Record<string, string> = {
  custom: 'settings.playback.ffmpegSourceCustom',
  system: 'settings.playback.ffmpegSourceSystem',
};

export function ffmpegStatusLine(status: FfmpegStatus | null): { text: string; ok: boolean } {
  if (status?.available) {
    const source = t(FFMPEG_SOURCES[status.source ?? ''] ?? 'settings.playback.ffmpegSourceBundled');
    return { text: t('settings.playback.ffmpegStatusReady', { version: status.version ?? '', source }), ok: true };
  }
  const missing = t('settings.playback.ffmpegStatusMissing');
  const error = status?.customError;
  return { text: error ? `${missing} (${ffmpegErrorDetail(error)})` : missing, ok: false };
}

const DETECTIONS: Record<string, string> = {
  'raspberry-pi': 'settings.rendering.detectionRaspberryPi',
  nvidia: 'settings.rendering.detectionNvidia',
  vm: 'settings.rendering.detectionVm',
};

export function renderingStatusLine(state: CompositingState): string {
  // The mode in force, "fast" or "safe", whatever was chosen.
  const safe = String(state.active) === 'safe';
  const key = typeof state.detection === 'string' ? DETECTIONS[state.detection] : undefined;
  if (key) {
    return t(safe ? 'settings.rendering.statusSafeWithDetection' : 'settings.rendering.statusFastWithDetection', { detection: t(key) });
  }
  return t(safe ? 'settings.rendering.statusSafe' : 'settings.rendering.statusFast');
}

function isAndroidHost(): boolean {
  return !!(window as unknown as { __NK_BRIDGE__?: unknown }).__NK_BRIDGE__ && /android/i.test(navigator.userAgent);
}

// ---------------------------------------------------------------- the rows

export function initAdvancedRows(signal: AbortSignal, later: Later, flash: Flash): void {
  const on = (target: EventTarget, type: string, fn: (e: Event) => void) => target.addEventListener(type, fn, { signal });
  const root = document.documentElement;

  // A television gets its two screen rows where the viewer looks for display settings.
  if (root.hasAttribute('data-tv')) {
    const display = byId('settings-display-rows');
    for (const id of ['row-tv-overscan', 'row-perf-mode']) {
      const row = byId(id);
      if (display && row) display.append(row);
    }
  }

  bindSettingSwitch('settings-perf-mode', isPerfMode, setPerfMode, null, signal);
  bindSettingSwitch('settings-ui-sounds', isUiSoundsEnabled, setUiSoundsEnabled, (chosen) => chosen && void playUiSound('confirm'), signal);
  const hapticsRow = byId('row-haptics');
  if (hapticsRow) hapticsRow.hidden = !hapticsSupported();
  bindSettingSwitch('settings-haptics', isHapticsEnabled, setHapticsEnabled, (chosen) => chosen && hapticFeedback('confirm'), signal);

  const overscan = byId<HTMLSelectElement>('settings-tv-overscan');
  const overscanLabel = (v: string) => (v === '0' ? t('settings.tvOverscan.off') : `${v}%`);
  if (overscan) fillOptions(overscan, OVERSCAN_VALUES, overscanLabel);
  const refreshOverscan = bindSettingSelect('settings-tv-overscan', () => String(getTvOverscan()), setTvOverscan, (v) => `${v}%`, signal);

  const width = byId<HTMLSelectElement>('settings-channel-width');
  const widthLabel = (v: string) => t(WIDTH_LABELS[v]);
  if (width) fillOptions(width, CHANNEL_WIDTHS, widthLabel);
  const refreshWidth = bindSettingSelect('settings-channel-width', () => String(channelWidth()), setChannelWidth, (v) => `${v} rem`, signal);

  // ---- guide time zone
  const tz = byId<HTMLSelectElement>('epg-tz-select');
  const tzStatus = byId('epg-tz-status');
  let tzPlaylist = '';
  const fillTimeZones = () => {
    if (!tz) return;
    const keep = tz.value;
    fillOptions(tz, ['auto', ...EPG_OFFSETS.map(String)], (v) => (v === 'auto' ? t('epg.timezoneAutoDetect') : utcOffsetLabel(Number(v))));
    if (keep) tz.value = keep;
  };
  const renderGuideRows = async () => {
    const shown = !root.hasAttribute('data-epg-empty');
    for (const id of ['row-guide-default', 'row-epg-tz']) {
      const row = byId(id);
      if (row) row.hidden = !shown;
    }
    if (!tz) return;
    const entry = await getActiveEntry();
    tzPlaylist = entry?._id ?? '';
    if (!entry) {
      tz.disabled = true;
      tz.value = 'auto';
      if (tzStatus) tzStatus.textContent = '';
      return;
    }
    tz.disabled = false;
    const setting = epgOffsetSetting(entry._id);
    tz.value = String(setting);
    const data = getEpgData(entry._id);
    if (tzStatus) {
      tzStatus.textContent = data
        ? t(data.offsetIsAuto ? 'settings.epgTimezone.autoDetected' : 'settings.epgTimezone.manual', { offset: utcOffsetLabel(data.offsetMin) })
        : t('settings.epgTimezone.helperShort');
    }
  };
  fillTimeZones();
  // Our own change says "saved" until the guide next loads; the store's announcement of it
  // must not re-read the rows and replace that with the old guide's offset.
  let saving = false;
  if (tz) {
    on(tz, 'change', () => {
      if (!tzPlaylist) return;
      saving = true;
      try {
        setEpgOffsetSetting(tzPlaylist, tz.value === 'auto' ? 'auto' : Number(tz.value));
      } finally {
        saving = false;
      }
      if (tzStatus) tzStatus.textContent = t('settings.epgTimezone.saved');
    });
  }
  void renderGuideRows();
  for (const type of [EVENTS.activeChanged, EPG_LOADED_EVENT]) on(document, type, () => void renderGuideRows());
  on(document, EPG_OFFSET_CHANGED_EVENT, () => !saving && void renderGuideRows());

  // ---- connection check
  const check = byId<HTMLDetailsElement>('row-connection-check');
  const panel = byId('settings-connection-panel');
  if (check && panel) {
    on(check, 'toggle', async () => {
      if (!check.open) return;
      const entry = await getActiveEntry();
      if (entry) showHealthPanel(panel, entry);
      else panel.textContent = t('list.noPlaylistSelected');
    });
  }

  initLogsRow(on, flash);
  void initRenderingCard(on);
  initAudioFixCard(on, later, signal);

  on(document, LOCALE_EVENT, () => {
    if (overscan) fillOptions(overscan, OVERSCAN_VALUES, overscanLabel);
    refreshOverscan();
    if (width) fillOptions(width, CHANNEL_WIDTHS, widthLabel);
    refreshWidth();
    fillTimeZones();
    void renderGuideRows();
  });
}

type On = (target: EventTarget, type: string, fn: (e: Event) => void) => void;

function initLogsRow(on: On, flash: Flash): void {
  const row = byId('row-logs');
  const desktop = isDesktopShell() && !/android/i.test(navigator.userAgent);
  const android = isAndroidHost();
  if (row) row.hidden = !(desktop || android);
  const logs = byId<HTMLButtonElement>('settings-open-logs');
  const data = byId<HTMLButtonElement>('settings-open-appdata');
  const share = byId<HTMLButtonElement>('settings-share-logs');
  if (logs) logs.hidden = !desktop;
  if (data) data.hidden = !desktop;
  if (share) share.hidden = !android;

  if (logs) {
    on(logs, 'click', async () => {
      let dir: string | null = null;
      try {
        dir = await appLogDir();
        await openPath(dir);
        return;
      } catch (e) {
        logger.warn('[settings] open log folder failed:', e);
      }
      if (dir) {
        try {
          await writeClipboardText(dir);
          flash('settings-logs-msg', t('settings.storage.logPathCopied', { dir }));
          return;
        } catch {
          // Neither opened nor copied: say so below.
        }
      }
      toastError(t('settings.storage.openLogsFail'));
    });
  }
  if (data) {
    on(data, 'click', async () => {
      try {
        await openPath(await appDataDir());
      } catch (e) {
        logger.warn('[settings] open app data folder failed:', e);
        toastError(t('settings.storage.openAppDataFail'));
      }
    });
  }
  if (share) {
    on(share, 'click', async () => {
      try {
        const dir = await appLogDir();
        const bridge = (window as unknown as { AndroidLog?: { shareNewestLog?: (d: string) => unknown } }).AndroidLog;
        const shared = typeof bridge?.shareNewestLog === 'function' ? await bridge.shareNewestLog(dir) : false;
        if (!shared) flash('settings-logs-msg', t('settings.storage.noLogs'));
      } catch (e) {
        logger.warn('[settings] share logs failed:', e);
        toastError(t('settings.storage.shareLogsFail'));
      }
    });
  }
}

async function initRenderingCard(on: On): Promise<void> {
  const card = byId('card-rendering');
  const select = byId<HTMLSelectElement>('rendering-select');
  if (!card || !select) return;
  const state = await fetchCompositingState();
  if (!state?.platformSupported) return;
  card.hidden = false;
  const status = byId('rendering-status');
  const note = byId('rendering-restart-note');
  const restart = byId<HTMLButtonElement>('rendering-restart');
  const envNote = byId('rendering-env-override-note');
  select.value = state.setting === 'fast-trial' ? 'fast' : String(state.setting);
  if (status) status.textContent = renderingStatusLine(state);
  const locked = !!state.envOverride;
  select.disabled = locked;
  if (envNote) envNote.hidden = !locked;
  on(select, 'change', async () => {
    const chosen = select.value;
    try {
      await setCompositingSetting(chosen === 'fast' ? 'fast-trial' : chosen);
    } catch (e) {
      logger.error('Rendering setting update failed:', e);
      return;
    }
    if (note) {
      note.textContent = t(chosen === 'fast' ? 'settings.rendering.trialRestartNote' : 'settings.rendering.restartNote');
      note.hidden = false;
    }
    if (restart) restart.hidden = false;
  });
  if (restart) {
    on(restart, 'click', async () => {
      try {
        await relaunchApp();
      } catch (e) {
        logger.error('Rendering relaunch failed:', e);
      }
    });
  }
}

const FFMPEG_COMMIT_MS = 350;

function initAudioFixCard(on: On, later: Later, signal: AbortSignal): void {
  const card = byId('audio-transcode-section');
  if (!card) return;
  if (!isDesktopShell()) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  const box = byId<HTMLInputElement>('settings-audio-transcode-auto');
  const input = byId<HTMLInputElement>('ffmpeg-path-input');
  const line = byId('ffmpeg-status');
  bindSettingSwitch('settings-audio-transcode-auto', isAudioTranscodeAuto, setAudioTranscodeAuto, null, signal);

  const refreshStatus = async () => {
    const status = await audioTranscodeClient.getFfmpegStatus();
    const { text, ok } = ffmpegStatusLine(status);
    if (box) box.disabled = !ok;
    if (line) {
      line.textContent = text;
      line.classList.toggle('text-ok', ok);
      line.classList.toggle('text-bad', !ok);
    }
  };

  // Typing commits after a pause; leaving the field, the buttons and the end of the run
  // commit at once, so no edit is lost by navigating away.
  let pending = false;
  let generation = 0;
  const commit = () => {
    pending = false;
    generation += 1;
    if (input && input.value.trim() !== getFfmpegPath()) setFfmpegPath(input.value);
  };
  if (input) {
    input.value = getFfmpegPath();
    on(input, 'input', () => {
      pending = true;
      const mine = ++generation;
      later(() => mine === generation && pending && commit(), FFMPEG_COMMIT_MS);
    });
    on(input, 'blur', () => pending && commit());
    signal.addEventListener('abort', () => pending && commit());
  }
  const test = byId('ffmpeg-test-btn');
  if (test) {
    on(test, 'click', () => {
      commit();
      void refreshStatus();
    });
  }
  const browse = byId('ffmpeg-browse-btn');
  if (browse) {
    on(browse, 'click', async () => {
      try {
        const windows = /windows/i.test(navigator.userAgent);
        const chosen = await openFileDialog({
          multiple: false,
          directory: false,
          ...(windows ? { filters: [{ name: 'Executable', extensions: ['exe'] }] } : {}),
        });
        if (typeof chosen !== 'string' || !input) return;
        input.value = chosen;
        commit();
        await refreshStatus();
      } catch (e) {
        logger.warn('[settings] ffmpeg browse failed:', e);
        toastError(t('settings.toast.pickFileFail'), { description: e instanceof Error ? e.message : String(e) });
      }
    });
  }
  void refreshStatus();
}
