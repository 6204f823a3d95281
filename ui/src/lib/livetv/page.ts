/**
 * The page script of /livetv: the channel list (load, search, chips, sort, virtual list),
 * the keys (zapping, number entry, the recall key, player keys), the deep link, the resume
 * card, and the view that `LivePlayback` drives (header, overlay, chip, panels, toasts).
 *
 * Provider text (channel names, categories, logos' addresses) only ever reaches the page
 * through textContent and attribute setters, never as markup.
 */
import { ensureLive, getActiveEntry, getCached, getEntries, hydrate, isLikelyM3USource, loadCreds, preconnectPlaybackHost, resolveStreamCandidate, getMaxConnectionsSync, PANEL_SERVER_URL, hostnameOf, categoryKey, categoryDisplayName, ensureUserInfo, type LiveChannelRow, type PlaylistEntry, type XtreamCreds } from '../catalogue/index';
import { providerFetch, renderProviderError } from '../net/index';
import { fmtDateTime, getActiveLocale, initI18n, plural, t } from '../i18n/index';
import { clearPlaybackToken, ensurePlaybackToken } from '../operator/index';
import { favoriteIds, isFavorite, prefsReady, pushRecent, recentItems, setViewSort, toggleFavorite, viewSort } from '../operator/index';
import { categoryFilterFor, createCategoryPicker, holdDownloadsForPlayback, releaseDownloadHold, type CategoryPicker } from '../library/index';
import { bindPlayerArrowNavigation, forgetSignedPlayUrl, mountEmbeddedPlayer, pictureInPictureAvailable, prefetchSignedPlayUrl, releasePlayUrl, requestSignedPlayUrl, togglePictureInPicture, warmPlayerModules, type PlayerHandle } from '../player/index';
import { buildLiveStreamUrl } from '../base/index';
import { RECONNECTED_EVENT, getUserAgent, isAudioTranscodeAuto, isMonoAudio, isPerfMode, logger, setMonoAudio, toast } from '../shell/index';
import {
  FAVORITES_CAT,
  RECENTS_CAT,
  channelForNumber,
  chipCounts,
  filterChannels,
  type ChipCounts,
  hasQuery,
  monogram,
  parseChannelQuery,
  queryNarrows,
  toChannelSort,
  type ChannelSort,
} from './channels';
import type { FailurePanel, HeaderState, LiveDeps, LiveView, ToastRequest } from './context';
import { PRODUCT_NAME } from '../base/index';
import { dropPendingLink, takeDeepLink, withPlaying } from './deep-link';
import { pageRestart } from '../shell/index';
import { desktopHelpers } from './desktop-app';
import { LivePlayback } from './playback';
import { LiveScale } from './scale';
import { createReplay, type Replay } from './replay';
import { audioTranscodeClient } from './transcode-client';
import { formatElapsed, guessAudioFormat, icyInfo } from './radio';
import { canDecodeHevc } from '../base/index';
import { isHevcNameHint } from './verdict';
import { LongPress, placeChannelMenu } from './channel-menu';
import { VirtualList, rowHeightFor, skeletonCount, OVERSCAN, OVERSCAN_PERF } from '../base/index';
import { Zapper } from './zap';
import { handleChannelListKey } from './list-keys';

const SEARCH_DELAY_MS = 160;
const RESIZE_DELAY_MS = 120;
const SIGNED_WAIT_MS = 3_000;
const PREFETCH_AFTER_FOCUS_MS = 400;
const ACTIVE_CAT_KEY = 'nk_active_cat';
const COMPACT_MEDIA = '(max-width: 47.99rem), (max-width: 63.99rem) and (orientation: portrait)';

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return Promise.race([p.catch(() => null), new Promise<null>((r) => setTimeout(() => r(null), ms))]);
}

function readStorage(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function writeStorage(key: string, value: string): void {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch {
    /* the choice simply is not kept */
  }
}

function isTyping(target: EventTarget | null): boolean {
  const e = target as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.tagName === 'SELECT' || e.isContentEditable || !!e.closest?.('dialog[open], [role="dialog"]');
}

class LiveTvPage {
  playlistId = '';
  playlistTitle = '';
  operator = false;
  creds: XtreamCreds | null = null;
  all: LiveChannelRow[] = [];
  visible: LiveChannelRow[] = [];
  byId = new Map<number, LiveChannelRow>();
  currentId: number | null = null;
  previousId: number | null = null;
  category = '';
  private paintedCategory: string | null = null;
  private deepLinkDone = false;
  private transcoderAvailable = false;
  private filterQueued = false;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private rowPx = 68;
  private overlayTimer: ReturnType<typeof setTimeout> | null = null;
  private bufferingSince = 0;
  private radioOn = false;

  readonly list: VirtualList<LiveChannelRow>;
  readonly playback: LivePlayback;
  readonly zapper: Zapper;
  readonly scale: LiveScale;
  readonly categories: CategoryPicker;
  /** Catch-up, timeshift and the side guide. */
  readonly replay: Replay;

  constructor(
    private readonly nodes: {
      list: HTMLElement;
      spacer: HTMLElement;
      viewport: HTMLElement;
      status: HTMLElement;
      search: HTMLInputElement;
    },
  ) {
    this.rowPx = this.computeRowHeight();
    this.list = new VirtualList<LiveChannelRow>({
      scroller: nodes.list,
      spacer: nodes.spacer,
      viewport: nodes.viewport,
      rowHeight: () => this.rowPx,
      overscan: () => (document.documentElement.getAttribute('data-perf-mode') === 'on' || isPerfMode() ? OVERSCAN_PERF : OVERSCAN),
      key: (r) => r.id,
      create: (r) => this.createRow(r),
      update: (e, r) => this.updateRow(e, r),
    });
    this.categories = createCategoryPicker({
      kind: 'live',
      idPrefix: 'category-picker',
      activeCatStorageKey: ACTIVE_CAT_KEY,
      activeCatChangedEvent: 'nk:cat-changed',
      getActivePlaylistId: () => this.playlistId,
      getItems: () => this.all,
    });
    this.scale = new LiveScale({
      container: () => $('player-wrap'),
      playlistId: () => this.playlistId,
      currentId: () => this.currentId,
      toast: (r) => void this.toast(r),
    });
    this.playback = new LivePlayback(this.deps());
    this.replay = createReplay({
      playback: this.playback,
      view: this.view(),
      channel: (id) => this.byId.get(id) ?? null,
      currentId: () => this.currentId,
      playlistId: () => this.playlistId,
      isOperator: () => this.operator,
      creds: () => this.creds,
      setCurrent: (c) => this.setCurrentChannel(c.id),
      pushRecent: (c) => pushRecent(this.playlistId, 'live', c.id, c.name, c.logo),
      programmesChanged: () => this.renderRadioProgramme(),
    });
    this.zapper = new Zapper({
      visibleIds: () => this.visible.map((r) => r.id),
      currentId: () => this.currentId,
      focus: (id) => this.focusRow(id),
      tune: (id, reason) => this.tuneChannel(id, reason),
      showDigits: (text) => this.showDigits(text),
      commitNumber: (n) => this.commitNumber(n),
    });
  }

  // ---- wiring ------------------------------------------------------------------------

  private deps(): LiveDeps {
    return {
      view: this.view(),
      channel: (id) => this.byId.get(id) ?? null,
      playlistId: () => this.playlistId,
      isOperator: () => this.operator,
      isOperatorHost: (url) => this.isOperatorHost(url),
      resolveSource: (c) => this.resolveSource(c),
      mountPlayer: () => this.mountPlayer(),
      transcoder: audioTranscodeClient,
      transcoderAvailable: () => this.transcoderAvailable,
      autoTranscode: isAudioTranscodeAuto,
      userAgent: (c) => c.userAgent || getUserAgent() || null,
      audioOnly: (c) => this.audioOnlyIds().has(String(c.id)),
      pushRecent: (c) => pushRecent(this.playlistId, 'live', c.id, c.name, c.logo),
      holdDownloads: (seconds) => holdDownloadsForPlayback(seconds),
      releaseDownloadHold: () => releaseDownloadHold(),
      online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
      deviceHevc: canDecodeHevc,
      publishPresence: (c) => this.publishPresence(c),
      dropPlayCredential: (c, signed) => (signed ? forgetSignedPlayUrl('live', c.id) : void clearPlaybackToken()),
      releasePlayAddress: (address) => releasePlayUrl(address),
      maxConnections: () => getMaxConnectionsSync(this.playlistId),
      canInstallHevc: () => desktopHelpers().canInstallHevc(),
      ensureHevcDecodable: () => desktopHelpers().ensureHevcDecodable(),
      diagnose: async (url) => {
        const probe = await import('../catalogue/index');
        return probe.summarizeReport(await probe.diagnoseStream(url));
      },
      onTune: (c) => {
        if (this.linkedId !== null && c.id !== this.linkedId) this.dropLink();
        history.replaceState(withPlaying(history.state, c.id), '', location.href);
        this.zapper.cancelZap();
        this.setCurrentChannel(c.id);
        this.scale.apply();
        this.replay.onTune(c);
      },
      continueReplay: (ctx, automatic) => this.replay.catchup.continueCatchup(ctx, { automatic }),
      onHealthy: () => this.replay.catchup.refillContinuations(),
      onStarted: (streamId) => {
        if (streamId === this.linkedId) this.dropLink();
      },
      log: { info: (...a) => logger.info(...a), warn: (...a) => logger.warn(...a) },
    };
  }

  private audioOnlyIds(): Set<string> {
    try {
      const list = JSON.parse(readStorage(`nk_audio_only:${this.playlistId}`) || '[]');
      return new Set(Array.isArray(list) ? list.map(String) : []);
    } catch {
      return new Set();
    }
  }

  private isOperatorHost(url: string): boolean {
    const host = hostnameOf(url);
    if (!this.operator || !host) return false;
    const own = [PANEL_SERVER_URL, this.creds?.host, this.creds?.playbackHost].map(hostnameOf);
    return own.includes(host);
  }

  private async resolveSource(c: LiveChannelRow) {
    if (c.url) return { url: c.url, signed: false };
    if (this.operator) {
      const signed = await withTimeout(requestSignedPlayUrl('live', c.id), SIGNED_WAIT_MS);
      if (signed) return { url: signed.url, signed: true, fallbackUrl: signed.fallback };
    }
    // A deep link tunes from the cached rows, before the list's own load has read the account.
    const creds = this.creds ?? (await loadCreds());
    if (!creds) return null;
    if (this.operator) await withTimeout(ensurePlaybackToken(), SIGNED_WAIT_MS);
    const container = creds.liveContainer || 'm3u8';
    const url = await resolveStreamCandidate((cand) =>
      buildLiveStreamUrl({ host: cand.host, port: cand.port, user: cand.user, pass: cand.pass, playbackHost: cand.playbackHost }, c.id, container),
    ).catch(() => '');
    return url ? { url, signed: false } : null;
  }

  private pristineVideo: HTMLVideoElement | null = null;

  private async mountPlayer(): Promise<PlayerHandle | null> {
    let video = $<HTMLVideoElement>('player');
    if (!video && this.pristineVideo) {
      video = this.pristineVideo.cloneNode(true) as HTMLVideoElement;
      const wrap = $('player-wrap');
      wrap?.insertBefore(video, $('radio-display'));
    }
    if (!video) {
      logger.warn('[nk:livetv] no <video> element to mount - playback cannot start');
      return null;
    }
    video.hidden = false;
    $('player-empty')?.setAttribute('hidden', '');
    $('livetv-main')?.setAttribute('data-idle', 'false');
    const mounted = await mountEmbeddedPlayer(video, {
      autoplay: false,
      poster: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7',
      fullscreenOnRotate: true,
      streamInfo: true,
      onCycleVideoScale: () => this.scale.cycle(),
    });
    this.watchForRadio(mounted.handle);
    bindPlayerArrowNavigation(mounted.handle);
    this.replay.catchup.bindPauseResume(mounted.handle.getMediaElement());
    return mounted.handle;
  }

  private publishPresence(c: LiveChannelRow): void {
    try {
      void Promise.resolve(
        desktopHelpers().setRichPresence({
          playlistId: this.playlistId,
          details: `Watching ${c.name || `Channel ${c.id}`}`,
          state: this.replay.programmeOnAir(c) ?? 'Live TV',
          largeImage: c.logo || 'logo',
          largeText: this.playlistTitle || PRODUCT_NAME,
          smallImage: 'live',
          smallText: 'Live',
          startTimestamp: Date.now(),
        }),
      ).catch((e) => logger.warn('[nk:livetv] presence failed:', e));
    } catch (e) {
      logger.warn('[nk:livetv] presence failed:', e);
    }
  }

  // ---- the view ----------------------------------------------------------------------

  private view(): LiveView {
    return {
      showTuning: (c, overlayMs) => this.renderNowPlaying(c, overlayMs),
      headerState: (s) => this.setNowPlayingState(s),
      hideOverlay: () => this.hideTuningOverlay(),
      showBuffering: () => this.showBufferingChip(),
      hideBuffering: () => this.hideBufferingChip(),
      liveBadge: (on) => $('player-wrap')?.setAttribute('data-live', on ? 'on' : 'off'),
      showFailurePanel: (p) => this.showFailurePanel(p),
      removeFailurePanel: () => document.querySelectorAll('[data-playback-failure]').forEach((e) => e.remove()),
      showReleasePanel: (name, resume) =>
        this.showFailurePanel({ title: '', reason: '', channelName: name, buttons: [{ label: 'livetv.resume', primary: true, run: resume }] }),
      toast: (r) => this.toast(r),
      setOffline: (on) => $('livetv-main')?.setAttribute('data-offline', on ? 'true' : 'false'),
      enterRadio: (c, probe) => this.enterRadio(c, probe),
      leaveRadio: () => this.leaveRadio(),
      inRadio: () => this.radioOn,
      closeMoreMenu: () => this.closeMoreMenu(),
      pageVisible: () => document.visibilityState !== 'hidden',
      replaceFailureReason: (text) => {
        const reason = document.querySelector('[data-playback-failure] [data-failure-reason]');
        if (!reason) return;
        reason.textContent = text;
        reason.setAttribute('data-failure-reason', 'diagnostic');
      },
    };
  }

  private toast(r: ToastRequest): () => void {
    return toast({
      variant: r.variant,
      title: t(r.title, r.titleParams),
      description: r.rawDescription ?? (r.description ? t(r.description, r.descriptionParams) : undefined),
      duration: r.duration,
      action: r.action ? { label: t(r.action.label), onClick: r.action.run } : undefined,
    });
  }

  private renderNowPlaying(c: LiveChannelRow, overlayMs?: number): void {
    const current = $('current');
    if (!current) return;
    current.hidden = false;
    const logo = $<HTMLImageElement>('now-logo');
    if (logo) {
      if (c.logo) logo.src = c.logo;
      else logo.removeAttribute('src');
      logo.hidden = !c.logo;
    }
    const title = $('now-title');
    if (title) {
      title.textContent = c.name;
      if (isHevcNameHint(c.name) && !canDecodeHevc()) title.appendChild(el('span', 'nk-badge nk-badge--hevc', 'HEVC'));
    }
    $('now-back-live')?.setAttribute('hidden', '');
    $('current-more-btn')?.removeAttribute('hidden');
    this.updateStar();
    this.showTuningOverlay(c, overlayMs);
  }

  private setNowPlayingState(state: HeaderState): void {
    const sub = $('now-sub');
    const current = $('current');
    if (!sub || !current) return;
    current.setAttribute('data-state', state);
    const c = this.currentId !== null ? this.byId.get(this.currentId) : null;
    if (state === 'tuning') sub.textContent = t('livetv.connecting');
    else if (state === 'failed') sub.textContent = t('stream.error.cantPlayTitle');
    else sub.textContent = c ? categoryDisplayName(categoryKey(c.category)) : '';
  }

  private showTuningOverlay(c: LiveChannelRow, overlayMs = 8_000): void {
    const wrap = $('player-wrap');
    if (!wrap) return;
    wrap.querySelector('.tuning-overlay')?.remove();
    const plate = el('div', 'tuning-overlay');
    plate.setAttribute('data-tuning', String(c.id));
    if (c.logo) {
      const img = el('img');
      img.alt = '';
      img.referrerPolicy = 'no-referrer';
      img.src = c.logo;
      plate.appendChild(img);
    } else {
      plate.appendChild(el('span', 'tuning-overlay__mono', monogram(c.name)));
    }
    wrap.appendChild(plate);
    if (this.overlayTimer) clearTimeout(this.overlayTimer);
    this.overlayTimer = setTimeout(() => plate.remove(), overlayMs);
  }

  private hideTuningOverlay(): void {
    const plate = $('player-wrap')?.querySelector('.tuning-overlay');
    if (!plate) return;
    plate.classList.add('tuning-overlay--leaving');
    setTimeout(() => plate.remove(), 380);
  }

  private showBufferingChip(): void {
    const wrap = $('player-wrap');
    if (!wrap || wrap.querySelector('.nk-buffering')) return;
    const chip = el('div', 'nk-buffering', t('stream.buffering'));
    chip.setAttribute('role', 'status');
    wrap.appendChild(chip);
    this.bufferingSince = Date.now();
  }

  private hideBufferingChip(): void {
    const chip = $('player-wrap')?.querySelector('.nk-buffering');
    if (!chip) return;
    const shown = Date.now() - this.bufferingSince;
    if (shown >= 350) chip.remove();
    else setTimeout(() => chip.remove(), 350 - shown);
  }

  private showFailurePanel(p: FailurePanel): void {
    const wrap = $('player-wrap');
    if (!wrap) return;
    wrap.querySelectorAll('[data-playback-failure]').forEach((e) => e.remove());
    const panel = el('div', 'nk-failure');
    panel.setAttribute('data-playback-failure', '');
    panel.setAttribute('role', 'alert');
    panel.appendChild(el('span', 'nk-failure__icon', '⚠'));
    // The release panel (a paused channel let go) has neither title nor reason.
    if (p.title) panel.appendChild(el('p', 'nk-failure__title', t(p.title)));
    const name = el('p', 'nk-failure__channel', p.channelName);
    name.dir = 'auto';
    panel.appendChild(name);
    if (p.reason) {
      const reason = el('p', 'nk-failure__reason', t(p.reason, p.reasonParams));
      reason.setAttribute('data-failure-reason', p.reason);
      panel.appendChild(reason);
    }
    const row = el('div', 'nk-failure__actions');
    const ordered = [...p.buttons.filter((b) => b.primary), ...p.buttons.filter((b) => !b.primary)];
    for (const b of ordered) {
      const btn = el('button', b.primary ? 'btn btn-primary' : 'btn', b.label === 'hevc.enable' ? t(b.label) || 'Enable HEVC playback' : t(b.label));
      btn.type = 'button';
      btn.setAttribute('data-action', b.label);
      btn.addEventListener('click', () => b.run());
      row.appendChild(btn);
    }
    panel.appendChild(row);
    wrap.appendChild(panel);
    (row.firstElementChild as HTMLElement | null)?.focus();
  }

  private radioTimer: ReturnType<typeof setInterval> | null = null;
  private icyAbort: AbortController | null = null;
  private radioChannel: number | null = null;

  private enterRadio(c: LiveChannelRow, probeIcy: boolean): void {
    const wrap = $('player-wrap');
    const card = $('radio-display');
    if (!wrap || !card) return;
    this.radioOn = true;
    this.radioChannel = c.id;
    wrap.setAttribute('data-radio-mode', 'on');
    card.setAttribute('aria-hidden', 'false');
    card.setAttribute('aria-label', t('livetv.radioAriaLabel', { name: c.name }));
    const q = <T extends HTMLElement = HTMLElement>(sel: string) => card.querySelector<T>(sel);
    const name = q('[data-radio-name]');
    if (name) name.textContent = c.name || `Channel ${c.id}`;
    const cover = q<HTMLImageElement>('[data-radio-cover]');
    if (cover) {
      cover.removeAttribute('data-loaded');
      cover.onload = () => cover.setAttribute('data-loaded', 'true');
      cover.onerror = () => cover.setAttribute('data-loaded', 'false');
      if (c.logo) cover.src = c.logo;
      else cover.removeAttribute('src');
    }
    this.renderRadioProgramme();
    const desc = q('[data-radio-desc]');
    if (desc) {
      desc.textContent = '';
      desc.hidden = true;
    }
    const uncategorized = categoryKey(c.category) === categoryKey('') || c.category === t('stream.uncategorized');
    const tags = [uncategorized ? '' : c.category, guessAudioFormat(c.url) ?? ''].filter(Boolean);
    this.setRadioTags(tags);
    const startedAt = Date.now();
    const elapsed = q('[data-radio-elapsed]');
    const elapsedTime = q('[data-radio-elapsed-time]');
    if (this.radioTimer) clearInterval(this.radioTimer);
    const tick = () => {
      if (elapsedTime) elapsedTime.textContent = formatElapsed((Date.now() - startedAt) / 1000);
    };
    tick();
    if (elapsed) elapsed.hidden = false;
    this.radioTimer = setInterval(tick, 1_000);
    if (probeIcy && c.url && /^https?:/i.test(c.url)) void this.probeIcy(c);
  }

  /** The programme on air on the radio channel, from the guide; refreshed when the guide changes. */
  renderRadioProgramme(): void {
    const line = $('radio-display')?.querySelector<HTMLElement>('[data-radio-nowplaying]');
    const c = this.radioChannel !== null ? this.byId.get(this.radioChannel) : null;
    if (!line || !this.radioOn || !c) return;
    const title = this.replay.programmeOnAir(c);
    line.textContent = title ?? '';
    line.hidden = !title;
  }

  private setRadioTags(tags: string[]): void {
    const card = $('radio-display');
    const box = card?.querySelector('[data-radio-tags]');
    const row = card?.querySelector<HTMLElement>('[data-radio-metarow]');
    if (!box || !row) return;
    box.replaceChildren(...tags.map((tag) => el('span', 'nk-radio__tag', tag)));
    row.hidden = false;
  }

  private async probeIcy(c: LiveChannelRow): Promise<void> {
    this.icyAbort?.abort();
    const abort = new AbortController();
    this.icyAbort = abort;
    const timer = setTimeout(() => abort.abort(), 5_000);
    try {
      const res = await providerFetch(c.url!, { headers: { Range: 'bytes=0-1' }, signal: abort.signal });
      void res.body?.cancel().catch(() => {});
      if (this.radioChannel !== c.id || abort.signal.aborted) return;
      const info = icyInfo(res.headers, c.url!, c.category);
      if (info.tags.length) this.setRadioTags(info.tags);
      const desc = $('radio-display')?.querySelector<HTMLElement>('[data-radio-desc]');
      if (desc && info.description) {
        desc.textContent = info.description;
        desc.hidden = false;
      }
    } catch {
      /* a station without ICY answers keeps its guessed tags */
    } finally {
      clearTimeout(timer);
    }
  }

  private leaveRadio(): void {
    if (this.radioTimer) clearInterval(this.radioTimer);
    this.radioTimer = null;
    this.icyAbort?.abort();
    this.icyAbort = null;
    this.radioChannel = null;
    if (!this.radioOn) return;
    this.radioOn = false;
    $('player-wrap')?.removeAttribute('data-radio-mode');
    const card = $('radio-display');
    card?.setAttribute('aria-hidden', 'true');
    card?.removeAttribute('aria-label');
    for (const sel of ['[data-radio-nowplaying]', '[data-radio-desc]', '[data-radio-metarow]', '[data-radio-elapsed]']) {
      const e = card?.querySelector<HTMLElement>(sel);
      if (e) e.hidden = true;
    }
    const tags = card?.querySelector('[data-radio-tags]');
    tags?.replaceChildren();
  }

  /** A live channel whose video has no size once it can play is a radio station. */
  private watchForRadio(player: PlayerHandle): void {
    const check = () => {
      const ctx = this.playback.ctx;
      const media = player.getMediaElement();
      if (!ctx || !ctx.isLive || this.radioOn || media.readyState < 3 || media.videoWidth || media.videoHeight) return;
      if (this.dismissedRadio.has(`${this.playlistId}:${ctx.streamId}`)) return;
      const c = this.byId.get(ctx.streamId);
      if (!c) return;
      logger.warn('[nk:livetv] auto-promoting channel to audio-only (radio) mode', {
        streamId: ctx.streamId,
        videoWidth: media.videoWidth,
        videoHeight: media.videoHeight,
        readyState: media.readyState,
        videoTracks: (media as { videoTracks?: { length: number } }).videoTracks?.length ?? null,
      });
      this.enterRadio(c, false);
    };
    player.on('loadedmetadata', check);
    player.on('playing', check);
  }

  /** Channels for which the user switched audio-only off: never promoted on this page. */
  readonly dismissedRadio = new Set<string>();

  // ---- the more menu ----------------------------------------------------------------

  private moreMenuCleanup: (() => void) | null = null;

  private writeAudioOnly(ids: Set<string>): void {
    writeStorage(`nk_audio_only:${this.playlistId}`, JSON.stringify([...ids]));
  }

  openMoreMenu(): void {
    const btn = $('current-more-btn');
    const c = this.currentId !== null ? this.byId.get(this.currentId) : null;
    if (!btn || !c) return;
    this.closeMoreMenu();
    const menu = el('div', 'nk-more-menu nk-popup-list');
    menu.id = 'current-more-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', t('livetv.moreActions'));
    const item = (label: string, run: () => void, checked?: boolean) => {
      const b = el('button', 'nk-popup-list__option', t(label));
      b.type = 'button';
      b.setAttribute('role', checked === undefined ? 'menuitem' : 'menuitemcheckbox');
      if (checked !== undefined) b.setAttribute('aria-checked', checked ? 'true' : 'false');
      b.addEventListener('click', () => {
        this.closeMoreMenu();
        run();
      });
      menu.appendChild(b);
    };
    const player = this.playback.player;
    if (player && pictureInPictureAvailable()) item('detail.action.pip', () => void togglePictureInPicture(player));
    item('stream.scale.button', () => void this.scale.choose());
    if (!c.isRadio) {
      const ids = this.audioOnlyIds();
      item('livetv.audioOnly', () => {
        const key = `${this.playlistId}:${c.id}`;
        if (ids.has(String(c.id)) || this.radioOn) {
          ids.delete(String(c.id));
          this.dismissedRadio.add(key);
          this.leaveRadio();
        } else {
          ids.add(String(c.id));
          this.dismissedRadio.delete(key);
          this.enterRadio(c, false);
        }
        this.writeAudioOnly(ids);
      }, ids.has(String(c.id)) || this.radioOn);
    }
    item('settings.monoAudio.title', () => setMonoAudio(!isMonoAudio()), isMonoAudio());
    const address = this.playback.ctx?.sourceUrl;
    if (address) item('streamTest.title', () => void import('../catalogue/index').then((m) => m.openStreamDiagnostic({ url: address, title: c.name })));
    document.body.appendChild(menu);
    const r = btn.getBoundingClientRect();
    const rtl = document.documentElement.dir === 'rtl';
    const w = menu.offsetWidth;
    const left = rtl ? r.left : r.right - w;
    menu.style.position = 'fixed';
    menu.style.top = `${Math.min(r.bottom + 4, window.innerHeight - menu.offsetHeight - 8)}px`;
    menu.style.left = `${Math.max(8, Math.min(left, window.innerWidth - w - 8))}px`;
    btn.setAttribute('aria-expanded', 'true');
    (menu.firstElementChild as HTMLElement | null)?.focus();
    const onDown = (e: PointerEvent) => {
      if (!menu.contains(e.target as Node) && !btn.contains(e.target as Node)) this.closeMoreMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      this.closeMoreMenu();
      btn.focus();
    };
    const close = () => this.closeMoreMenu();
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    this.moreMenuCleanup = () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      menu.remove();
      btn.setAttribute('aria-expanded', 'false');
    };
  }

  private channelMenuCleanup: (() => void) | null = null;
  private prefetchTimer: ReturnType<typeof setTimeout> | null = null;

  /** A row that keeps the focus is likely the next tune: its signed address is asked for ahead. */
  private prefetchOnFocus(id: number): void {
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    this.prefetchTimer = null;
    const c = this.byId.get(id);
    if (!this.operator || !c || c.url) return;
    this.prefetchTimer = setTimeout(() => {
      this.prefetchTimer = null;
      prefetchSignedPlayUrl('live', c.id);
    }, PREFETCH_AFTER_FOCUS_MS);
  }

  /** The row's own menu: play the channel, or test its stream without tuning it. */
  private openChannelMenu(row: HTMLElement, at: { x: number; y: number } | null): void {
    const c = this.byId.get(Number(row.dataset.id));
    if (!c) return;
    this.closeChannelMenu();
    const menu = el('div', 'nk-popup-list');
    menu.id = 'nk-channel-menu';
    menu.setAttribute('role', 'menu');
    const item = (label: string, action: string, run: () => void) => {
      const b = el('button', 'nk-popup-list__option', t(label));
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-action', action);
      b.addEventListener('click', () => {
        this.closeChannelMenu();
        run();
      });
      menu.appendChild(b);
    };
    item('stream.menu.play', 'play', () => this.tuneChannel(c.id, 'user'));
    item('stream.menu.test', 'test', () => void this.testChannel(c));
    document.body.appendChild(menu);
    const r = row.getBoundingClientRect();
    const place = placeChannelMenu(
      { width: menu.offsetWidth, height: menu.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      at,
      r.width ? { left: r.left, top: r.top, width: r.width, height: r.height } : null,
      document.documentElement.dir === 'rtl',
    );
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
    (menu.firstElementChild as HTMLElement | null)?.focus();
    const onDown = (e: PointerEvent) => {
      if (!menu.contains(e.target as Node)) this.closeChannelMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      this.closeChannelMenu();
      (row.querySelector('.nk-channel-row__play') as HTMLElement | null)?.focus();
    };
    const close = () => this.closeChannelMenu();
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    this.nodes.list.addEventListener('scroll', close, { passive: true });
    document.addEventListener('scroll', close, { passive: true });
    this.channelMenuCleanup = () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      this.nodes.list.removeEventListener('scroll', close);
      document.removeEventListener('scroll', close);
      menu.remove();
    };
  }

  private closeChannelMenu(): void {
    const cleanup = this.channelMenuCleanup;
    this.channelMenuCleanup = null;
    cleanup?.();
  }

  /** The stream diagnostic for a channel's address; nothing is tuned. */
  private async testChannel(c: LiveChannelRow): Promise<void> {
    const source = await this.resolveSource(c);
    if (!source) return;
    const dialog = await import('../catalogue/index');
    dialog.openStreamDiagnostic({ url: source.url, title: c.name || `Channel ${c.id}` });
  }

  closeMoreMenu(): void {
    const cleanup = this.moreMenuCleanup;
    this.moreMenuCleanup = null;
    cleanup?.();
  }

  // ---- the list ----------------------------------------------------------------------

  private computeRowHeight(): number {
    const font = parseFloat(getComputedStyle(document.documentElement).fontSize);
    const compact = typeof matchMedia === 'function' && matchMedia(COMPACT_MEDIA).matches;
    return rowHeightFor(font, compact);
  }

  private createRow(r: LiveChannelRow): HTMLElement {
    // A plain group: its play and star buttons are what the keys reach, and controls
    // cannot sit inside an option.
    const row = el('div', 'nk-channel-row');
    const play = el('button', 'nk-channel-row__play');
    play.type = 'button';
    const logo = el('span', 'nk-channel-row__logo');
    const text = el('span', 'nk-channel-row__text');
    const name = el('bdi', 'nk-channel-row__name');
    const sub = el('span', 'nk-channel-row__sub');
    text.append(name, sub);
    play.append(logo, text);
    const star = el('button', 'nk-channel-row__star', '★');
    star.type = 'button';
    row.append(play, star);
    const press = new LongPress((x, y) => this.openChannelMenu(row, { x, y }));
    row.addEventListener('pointerdown', (e) => {
      if (e.button === 0) press.fired = false;
      if (e.pointerType !== 'mouse') press.down(e.clientX, e.clientY);
    });
    row.addEventListener('pointermove', (e) => press.move(e.clientX, e.clientY));
    for (const end of ['pointerup', 'pointercancel', 'pointerleave'] as const) row.addEventListener(end, () => press.cancel());
    row.addEventListener('focusin', () => this.prefetchOnFocus(Number(row.dataset.id)));
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      // A long press opened the menu already (the engine's own menu event follows it).
      const opened = press.fired;
      // Some engines send a click after a secondary press: it must not tune the row.
      press.fired = true;
      if (opened) return;
      // A menu key or Shift+F10 gives no pointer: the menu goes beside the row.
      const fromKeys = e.clientX === 0 && e.clientY === 0;
      this.openChannelMenu(row, fromKeys ? null : { x: e.clientX, y: e.clientY });
    });
    row.addEventListener('keydown', () => (press.fired = false));
    play.addEventListener('click', (e) => {
      // Only the main button plays; the others open the menu or nothing.
      if ((e as MouseEvent).button !== 0) return;
      if (press.fired) {
        press.fired = false;
        return;
      }
      const id = Number(row.dataset.id);
      const keyboard = (e as MouseEvent).detail === 0;
      const ctx = this.playback.ctx;
      if (keyboard && ctx && ctx.streamId === id && ctx.started && !ctx.failed && !ctx.gaveUp && !ctx.busy && !ctx.released) {
        this.playback.player?.requestFullscreen();
        return;
      }
      this.tuneChannel(id, 'user');
    });
    star.addEventListener('click', () => {
      const c = this.byId.get(Number(row.dataset.id));
      if (!c) return;
      toggleFavorite(this.playlistId, 'live', c.id, { name: c.name, logo: c.logo });
      this.counts = null;
      this.updateRow(row, c);
      this.updateStar();
      this.queueFilter();
    });
    this.updateRow(row, r);
    return row;
  }

  private updateRow(row: HTMLElement, r: LiveChannelRow): void {
    if (row.dataset.id !== String(r.id)) {
      row.dataset.id = String(r.id);
      const logo = row.querySelector('.nk-channel-row__logo') as HTMLElement;
      logo.replaceChildren();
      const mono = () => logo.replaceChildren(el('span', 'nk-channel-row__mono', monogram(r.name)));
      if (r.logo) {
        const img = el('img');
        img.alt = '';
        img.loading = 'lazy';
        img.referrerPolicy = 'no-referrer';
        img.addEventListener('error', mono, { once: true });
        img.src = r.logo;
        logo.appendChild(img);
      } else mono();
      const name = row.querySelector('.nk-channel-row__name') as HTMLElement;
      name.textContent = r.name;
      if (isHevcNameHint(r.name) && !canDecodeHevc()) {
        const badge = el('span', 'nk-badge nk-badge--hevc', 'HEVC');
        badge.title = t('livetv.hevcBadge.tooltip');
        name.appendChild(badge);
      }
      const parts: string[] = [];
      if (r.chno !== undefined && r.chno !== null) parts.push(String(r.chno));
      if (categoryKey(r.category) !== this.category) parts.push(categoryDisplayName(categoryKey(r.category)));
      (row.querySelector('.nk-channel-row__sub') as HTMLElement).textContent = parts.join(' · ');
      if (r.unresolved) {
        row.setAttribute('data-unresolved', '');
        row.setAttribute('aria-disabled', 'true');
        row.title = `${r.name} (${t('editor.unresolvedBadge')})`;
      }
    }
    const fav = isFavorite(this.playlistId, 'live', r.id);
    const star = row.querySelector('.nk-channel-row__star') as HTMLElement;
    star.setAttribute('aria-pressed', fav ? 'true' : 'false');
    star.setAttribute('aria-label', t(fav ? 'list.favoriteRemoveAria' : 'list.favoriteAddAria', { name: r.name }));
    if (this.currentId === r.id) row.setAttribute('data-now-playing', 'true');
    else row.removeAttribute('data-now-playing');
    this.replay?.renderRowProgramme(row, r);
  }

  private updateStar(): void {
    const star = $('now-star');
    if (!star || this.currentId === null) return;
    const c = this.byId.get(this.currentId);
    const fav = isFavorite(this.playlistId, 'live', this.currentId);
    star.setAttribute('aria-pressed', fav ? 'true' : 'false');
    star.setAttribute('aria-label', t(fav ? 'list.favoriteRemoveAria' : 'list.favoriteAddAria', { name: c?.name ?? '' }));
  }

  setCurrentChannel(id: number): void {
    if (this.currentId === id) return;
    const old = this.currentId;
    this.previousId = old;
    this.currentId = id;
    for (const key of [old, id]) {
      if (key === null) continue;
      const row = this.list.rowOf(key);
      const c = this.byId.get(key);
      if (row && c) this.updateRow(row, c);
    }
    this.updateResumeCard();
  }

  focusRow(id: number): void {
    const index = this.visible.findIndex((r) => r.id === id);
    if (index < 0) return;
    this.list.scrollToIndex(index);
    (this.list.rowOf(id)?.querySelector('.nk-channel-row__play') as HTMLElement | null)?.focus({ preventScroll: true });
  }

  paintChannels(rows: LiveChannelRow[]): void {
    this.all = rows;
    this.counts = null;
    this.byId = new Map(rows.map((r) => [r.id, r]));
    this.categories.rerender();
    this.applyChannelFilter();
    this.runDeepLink();
    this.updateResumeCard();
    this.tvStartFocus();
  }

  private tvFocusDone = false;

  /** On a television (no pointer), the list takes the focus once: current, recent, or first. */
  private tvStartFocus(): void {
    if (this.tvFocusDone || !this.visible.length) return;
    const tv = typeof matchMedia === 'function' && matchMedia('(pointer: none)').matches;
    if (!tv) return;
    this.tvFocusDone = true;
    if (document.activeElement && document.activeElement !== document.body) return;
    const recent = recentItems(this.playlistId, 'live').map((r) => Number(r.id)).find((id) => this.visible.some((c) => c.id === id));
    this.focusRow(this.currentId ?? recent ?? this.visible[0].id);
  }

  /** The user's hidden/allowed category filter, read once per refilter rather than per row. */
  private categoryFilter(): (key: string) => boolean {
    return categoryFilterFor(this.playlistId, 'live');
  }

  private queueFilter(): void {
    if (this.filterQueued) return;
    this.filterQueued = true;
    queueMicrotask(() => {
      this.filterQueued = false;
      this.applyChannelFilter();
    });
  }

  /** What the last refilter searched for, over which list and category. */
  private lastFilter: { query: string; all: LiveChannelRow[]; category: string; sort: string } | null = null;

  /** `typing`: the search box changed and nothing else did since the last refilter. */
  applyChannelFilter(typing = false): void {
    const query = this.nodes.search.value;
    const sort = toChannelSort((document.getElementById('channel-sort') as HTMLSelectElement | null)?.value);
    const focusedId = Number((document.activeElement as HTMLElement | null)?.closest?.('.nk-channel-row')?.getAttribute('data-id') ?? NaN);
    const last = this.lastFilter;
    const narrows = typing && last && last.all === this.all && last.category === this.category && last.sort === sort && queryNarrows(last.query, query);
    this.visible = filterChannels({
      all: this.all,
      category: this.category,
      query,
      sort,
      favorites: favoriteIds(this.playlistId, 'live'),
      recents: recentItems(this.playlistId, 'live').map((r) => Number(r.id)),
      categoryAllowed: this.categoryFilter(),
      within: narrows ? this.visible : null,
    });
    this.lastFilter = { query, all: this.all, category: this.category, sort };
    this.renderStatus(query);
    // A new category or a new search shows its first results: the offset of the list before
    // points into rows that are no longer there.
    if (this.paintedCategory !== this.category || (last && last.query !== query)) {
      this.nodes.list.scrollTop = 0;
      this.paintedCategory = this.category;
    }
    this.paintChips();
    this.list.setItems(this.visible);
    // A reused row keeps its focus where it is: pulling it two rows from the edge would move
    // the list under a pointer that just pressed its star.
    const kept = Number.isFinite(focusedId) ? this.list.rowOf(focusedId) : null;
    if (Number.isFinite(focusedId) && this.byId.has(focusedId) && !kept?.contains(document.activeElement)) this.focusRow(focusedId);
  }

  private renderStatus(query: string): void {
    const status = this.nodes.status;
    status.replaceChildren();
    const q = parseChannelQuery(query);
    const searching = hasQuery(q);
    if (this.visible.length === 0 && searching) {
      status.appendChild(el('span', undefined, t('livetv.noMatch', { query: query.trim() })));
      const clear = el('button', 'btn', t('search.clear'));
      clear.type = 'button';
      clear.addEventListener('click', () => {
        this.nodes.search.value = '';
        this.applyChannelFilter();
        this.nodes.search.focus();
      });
      status.appendChild(clear);
      if (this.category) {
        const allCats = el('button', 'btn', t('livetv.searchAllCategories'));
        allCats.type = 'button';
        allCats.addEventListener('click', () => this.setCategory(''));
        status.appendChild(allCats);
      }
    } else if (this.visible.length === 0 && this.category === FAVORITES_CAT) {
      status.textContent = t('livetv.favoritesEmpty');
    } else if (this.visible.length === 0 && this.category === RECENTS_CAT) {
      status.textContent = t('livetv.recentsEmpty');
    } else if (searching) {
      status.textContent = plural('livetv.channelsShown', this.all.length, { shown: this.visible.length });
    } else if (this.visible.length === 0) {
      status.textContent = plural('livetv.channelCount', 0);
    }
  }

  /** The chips' counts, kept until the channels, the favourites or the category filters change. */
  private counts: ChipCounts | null = null;
  private numberFormat: { locale: string; format: Intl.NumberFormat } | null = null;

  private paintChips(): void {
    const locale = getActiveLocale();
    if (this.numberFormat?.locale !== locale) this.numberFormat = { locale, format: new Intl.NumberFormat(locale) };
    const fmt = this.numberFormat.format;
    const counts = (this.counts ??= chipCounts(this.all, favoriteIds(this.playlistId, 'live'), this.categoryFilter()));
    document.querySelectorAll<HTMLElement>('#live-chips [data-chip-count]').forEach((e) => {
      const key = e.dataset.chipCount;
      const text = fmt.format(key === 'all' || key === 'favorites' ? counts[key] : 0);
      if (e.textContent !== text) e.textContent = text;
    });
    document.querySelectorAll<HTMLElement>('#live-chips [data-cat]').forEach((b) => {
      b.setAttribute('aria-pressed', b.dataset.cat === this.category ? 'true' : 'false');
    });
    const real = this.category && this.category !== FAVORITES_CAT && this.category !== RECENTS_CAT;
    $('cat-chip')?.classList.toggle('is-active', !!real);
    const label = $('cat-chip-label');
    if (label) label.textContent = real ? categoryDisplayName(this.category) : t('list.category');
    const clear = $('cat-chip-clear');
    if (clear) clear.hidden = !real;
  }

  setCategory(cat: string, silent = false): void {
    this.category = cat;
    this.categories.setActiveCat(cat, { silent: true });
    if (!silent) this.applyChannelFilter();
  }

  private updateResumeCard(): void {
    const main = $('livetv-main');
    const resume = $('idle-resume');
    const pick = $('idle-pick');
    if (!main || !resume || !pick) return;
    if (this.currentId !== null) {
      resume.hidden = true;
      pick.hidden = true;
      return;
    }
    const recent = recentItems(this.playlistId, 'live')
      .map((r) => this.byId.get(Number(r.id)))
      .find((c): c is LiveChannelRow => !!c);
    main.setAttribute('data-resume', recent ? 'true' : 'false');
    resume.hidden = !recent;
    pick.hidden = !!recent || this.all.length === 0;
    if (recent) {
      const name = $('idle-resume-name');
      if (name) name.textContent = recent.name;
      const logo = $<HTMLImageElement>('idle-resume-logo');
      if (logo) {
        if (recent.logo) logo.src = recent.logo;
        else logo.removeAttribute('src');
      }
      resume.dataset.id = String(recent.id);
    }
  }

  // ---- loading -----------------------------------------------------------------------

  /** Placeholders while no channel is known yet; a filter that matches nothing says so instead. */
  private showSkeleton(): void {
    if (this.list.length > 0 || this.all.length > 0) return;
    const n = skeletonCount(this.nodes.list.clientHeight, window.innerHeight, this.rowPx);
    const frag = document.createDocumentFragment();
    for (let i = 0; i < n; i++) {
      const s = el('div', 'nk-channel-row nk-channel-row--skeleton');
      s.style.height = `${this.rowPx}px`;
      frag.appendChild(s);
    }
    this.nodes.viewport.replaceChildren(frag);
  }

  private noPlaylist(): void {
    const status = this.nodes.status;
    status.replaceChildren(document.createTextNode(`${t('list.noPlaylistAddOne')} `));
    const a = el('a', undefined, t('list.addOne'));
    a.href = '/login';
    status.append(a, document.createTextNode('.'));
    this.all = [];
    this.visible = [];
    this.list.setItems([]);
  }

  async loadChannels(): Promise<void> {
    let entry: PlaylistEntry | null = null;
    try {
      entry = await getActiveEntry();
      if (!entry) {
        this.playlistId = '';
        this.noPlaylist();
        return;
      }
      this.playlistId = String(entry._id);
      this.playlistTitle = entry.title ?? '';
      this.operator = !!PANEL_SERVER_URL && !!entry.serverUrl && entry.serverUrl.replace(/\/+$/, '') === PANEL_SERVER_URL;
      await prefsReady();
      const select = document.getElementById('channel-sort') as HTMLSelectElement | null;
      if (select) select.value = toChannelSort(viewSort(this.playlistId, 'live'));
      this.category = this.categories.getActiveCat();
      await Promise.all([hydrate(this.playlistId, 'live'), hydrate(this.playlistId, 'm3u')]);
      const cached = (getCached<LiveChannelRow[]>(this.playlistId, 'live') ?? getCached<LiveChannelRow[]>(this.playlistId, 'm3u'))?.data;
      if (Array.isArray(cached) && cached.length) this.paintChannels(cached);
      else {
        this.nodes.status.textContent = t('stream.loading');
        this.showSkeleton();
      }
      const creds = await loadCreds();
      this.creds = creds;
      if (!creds?.host) {
        if (!cached) this.noPlaylist();
        return;
      }
      warmPlayerModules();
      preconnectPlaybackHost(creds);
      this.replay.loadGuide();
      const rows = await ensureLive(creds, this.playlistId);
      this.paintChannels(rows);
      if (!rows.length && !isLikelyM3USource(creds.host, creds.user, creds.pass)) await this.accountStatus();
    } catch (e) {
      logger.warn('[nk:livetv] loadChannels threw:', e);
      this.all = [];
      this.visible = [];
      this.list.setItems([]);
      this.showLoadError(e);
    }
  }

  private showLoadError(e: unknown): void {
    renderProviderError(this.nodes.status, {
      providerName: this.playlistTitle,
      kind: 'channels',
      error: e,
      onRetry: () => this.loadChannels(),
    });
  }

  private async accountStatus(): Promise<void> {
    try {
      if (!this.creds) return;
      const info = (await ensureUserInfo(this.creds, this.playlistId)) as { user_info?: { exp_date?: unknown; status?: unknown } } | null;
      const u = info?.user_info;
      const exp = Number(u?.exp_date);
      if (Number.isFinite(exp) && exp > 0 && exp * 1000 < Date.now()) {
        this.nodes.status.textContent = t('list.subscriptionExpired', { date: fmtDateTime(exp * 1000, 'date') });
      } else if (typeof u?.status === 'string' && u.status.toLowerCase() !== 'active') {
        this.nodes.status.textContent = t('list.accountInactive');
      }
    } catch {
      /* the empty list says enough */
    }
  }

  // ---- tuning from the list ----------------------------------------------------------

  tuneChannel(id: number, reason: 'user' | 'channel-key'): void {
    const c = this.byId.get(id);
    if (!c) return;
    void this.playback.tune(id, c.name, reason);
  }

  private showDigits(text: string): void {
    let box = document.getElementById('nk-channel-digits');
    if (!text) {
      box?.remove();
      return;
    }
    if (!box) {
      box = el('div', 'nk-channel-digits');
      box.id = 'nk-channel-digits';
      box.setAttribute('aria-live', 'polite');
      document.body.appendChild(box);
    }
    box.textContent = text;
  }

  private commitNumber(value: number): void {
    const target = channelForNumber(this.all, value);
    if (!target) return;
    if (!this.visible.some((r) => r.id === target.id)) {
      this.setCategory('', true);
      this.nodes.search.value = '';
      this.applyChannelFilter();
    }
    this.focusRow(target.id);
    this.tuneChannel(target.id, 'user');
  }

  // The channel of the page's link until it plays or another is tuned: a reload before
  // then tunes it again.
  private linkedId: number | null = null;

  private dropLink(): void {
    this.linkedId = null;
    const state = dropPendingLink(history.state);
    if (state) history.replaceState(state, '', location.href);
  }

  private runDeepLink(): void {
    if (this.deepLinkDone || !this.all.length) return;
    const taken = takeDeepLink(location.href, history.state, pageRestart() !== null);
    // A replay needs the account's addresses: the list painted from the cache comes first.
    if (taken?.params.has('cstart') && !this.creds) return;
    this.deepLinkDone = true;
    if (!taken) return;
    history.replaceState(taken.state, '', taken.address);
    const range = taken.params;
    const id = Number(range.get('channel'));
    this.linkedId = id;
    const c = this.byId.get(id);
    if (!c) return this.dropLink();
    if (!this.visible.some((r) => r.id === id)) {
      this.setCategory('', true);
      this.nodes.search.value = '';
      this.applyChannelFilter();
    }
    // A programme handed over from the guide plays from the archive; a bare channel live.
    if (!this.replay.startFromDeepLink(c, range)) this.tuneChannel(id, 'user');
    this.focusRow(id);
  }

  // ---- keys --------------------------------------------------------------------------

  onKey(e: KeyboardEvent): void {
    const recall = e.key === '\\';
    if ((e.ctrlKey || e.altKey || e.metaKey) && !(e.ctrlKey && e.altKey && recall)) return;
    if (isTyping(e.target)) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (/^\d$/.test(key)) {
      this.zapper.digit(key);
      e.preventDefault();
      return;
    }
    if (this.zapper.hasDigits() && (key === 'Enter' || key === 'Escape')) {
      if (key === 'Enter') this.zapper.commitDigits();
      else this.zapper.cancelDigits();
      e.preventDefault();
      return;
    }
    const code = e.keyCode;
    if (key === ']') this.zapper.zapBy(1, 'user');
    else if (key === '[') this.zapper.zapBy(-1, 'user');
    else if (key === 'ChannelUp' || key === 'MediaChannelUp' || (key === 'Unidentified' && code === 166)) this.zapper.zapBy(1, 'channel-key');
    else if (key === 'ChannelDown' || key === 'MediaChannelDown' || (key === 'Unidentified' && code === 167)) this.zapper.zapBy(-1, 'channel-key');
    else if ((key === 'ArrowUp' || key === 'ArrowDown') && this.fullScreenZap()) this.zapper.zapBy(key === 'ArrowUp' ? 1 : -1, 'channel-key');
    else if (recall) {
      if (this.previousId !== null && this.visible.some((r) => r.id === this.previousId)) this.tuneChannel(this.previousId, 'user');
    } else if (this.onListKey(e)) {
      return;
    } else if (!this.onPlayerKey(key)) return;
    e.preventDefault();
  }

  /** On a TV in full screen the remote's up and down change the channel, unless a player menu is open. */
  private fullScreenZap(): boolean {
    if (!document.fullscreenElement || !document.documentElement.hasAttribute('data-tv')) return false;
    return !document.querySelector('.shaka-settings-menu:not(.shaka-hidden), .shaka-overflow-menu:not(.shaka-hidden)');
  }

  private onListKey(e: KeyboardEvent): boolean {
    return handleChannelListKey(e, {
      indexOf: (row) => this.visible.findIndex((r) => String(r.id) === row.getAttribute('data-id')),
      count: () => this.visible.length,
      pageSize: () => this.list.pageSize(),
      focusIndex: (i) => this.focusRow(this.visible[i].id),
    });
  }

  private onPlayerKey(key: string): boolean {
    const player = this.playback.player;
    if (!player) return false;
    const media = player.getMediaElement();
    switch (key) {
      case ' ':
        if (player.paused()) void player.play().catch(() => {});
        else player.pause();
        return true;
      case 'm':
        player.muted(!player.muted());
        return true;
      case 'f':
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
        else player.requestFullscreen();
        return true;
      case 'j':
      case 'MediaRewind':
        if (this.replay.catchup.keySeek(-1)) return true;
        media.currentTime = Math.max(0, media.currentTime - 10);
        return true;
      case 'l':
      case 'MediaFastForward': {
        if (this.replay.catchup.keySeek(1)) return true;
        const d = player.duration();
        media.currentTime = Number.isFinite(d) ? Math.min(d, media.currentTime + 10) : media.currentTime + 10;
        return true;
      }
      default:
        return false;
    }
  }

  // ---- start -------------------------------------------------------------------------

  async start(): Promise<void> {
    const video = $<HTMLVideoElement>('player');
    this.pristineVideo = (video?.cloneNode(true) as HTMLVideoElement | undefined) ?? null;
    this.nodes.status.removeAttribute('data-i18n');
    this.showSkeleton();
    this.bind();
    await initI18n().catch(() => {});
    await this.reconcileFirstRun();
    void audioTranscodeClient.isTranscodeAvailable().then((ok) => (this.transcoderAvailable = ok));
    audioTranscodeClient.onTranscodeError((ev) => this.playback.handleTranscoderError(ev));
    await this.loadChannels();
  }

  private async reconcileFirstRun(): Promise<void> {
    try {
      const entries = await getEntries();
      if (entries.length === 0) document.documentElement.setAttribute('data-first-run', 'true');
      else document.documentElement.removeAttribute('data-first-run');
    } catch (e) {
      logger.warn('[nk:livetv] reconcileFirstRun failed:', e);
    }
  }

  private bind(): void {
    const { search } = this.nodes;
    search.addEventListener('input', () => {
      if (this.searchTimer) clearTimeout(this.searchTimer);
      this.searchTimer = setTimeout(() => this.applyChannelFilter(true), SEARCH_DELAY_MS);
    });
    $('clear-search')?.addEventListener('click', () => {
      search.value = '';
      this.applyChannelFilter();
      search.focus();
    });
    document.getElementById('channel-sort')?.addEventListener('change', (e) => {
      const value: ChannelSort = toChannelSort((e.target as HTMLSelectElement).value);
      setViewSort(this.playlistId, 'live', value);
      this.applyChannelFilter();
    });
    document.querySelectorAll<HTMLElement>('#live-chips [data-cat]').forEach((b) =>
      b.addEventListener('click', () => this.setCategory(b.dataset.cat ?? '')),
    );
    $('cat-chip-clear')?.addEventListener('click', () => {
      this.setCategory('');
      $('category-picker-trigger')?.focus();
    });
    $('idle-resume-play')?.addEventListener('click', () => {
      const id = Number($('idle-resume')?.dataset.id);
      if (!Number.isFinite(id)) return;
      this.tuneChannel(id, 'user');
      this.focusRow(id);
    });
    $('now-star')?.addEventListener('click', () => {
      const c = this.currentId !== null ? this.byId.get(this.currentId) : null;
      if (!c) return;
      toggleFavorite(this.playlistId, 'live', c.id, { name: c.name, logo: c.logo });
      this.counts = null;
      this.updateStar();
      this.queueFilter();
    });
    $('current-more-btn')?.addEventListener('click', () => {
      if (this.moreMenuCleanup) this.closeMoreMenu();
      else this.openMoreMenu();
    });
    $('offline-retry')?.addEventListener('click', () => {
      this.view().removeFailurePanel();
      const ctx = this.playback.ctx;
      if (ctx && !this.replay.catchup.continueCatchup(ctx)) void this.playback.tune(ctx.streamId, ctx.name, 'reconnect');
    });
    document.addEventListener('keydown', (e) => this.onKey(e));
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;
    window.addEventListener('resize', () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        this.rowPx = this.computeRowHeight();
        this.list.setItems(this.visible);
      }, RESIZE_DELAY_MS);
    });
    window.addEventListener('offline', () => this.view().setOffline(true));
    window.addEventListener('online', () => this.view().setOffline(false));
    document.addEventListener(RECONNECTED_EVENT, () => this.playback.onReconnected());
    document.addEventListener('nk:entries-updated', () => void this.reconcileFirstRun());
    document.addEventListener('nk:active-changed', () => {
      void desktopHelpers().clearRichPresence();
      void this.reconcileFirstRun();
      this.deepLinkDone = true;
      void this.loadChannels();
    });
    document.addEventListener('nk:cache-revalidated', (e) => {
      const d = (e as CustomEvent<{ playlistId?: string; kind?: string }>).detail ?? {};
      if (String(d.playlistId) === this.playlistId && (d.kind === 'live' || d.kind === 'm3u')) void this.loadChannels();
    });
    for (const name of ['nk:favorites-changed', 'nk:recents-changed']) {
      document.addEventListener(name, (e) => {
        const kind = (e as CustomEvent<{ kind?: string }>).detail?.kind;
        if (!kind || kind === 'live') {
          this.counts = null;
          this.queueFilter();
          this.updateStar();
        }
      });
    }
    // A category picked in the dialog.
    document.addEventListener('nk:cat-changed', (e) => {
      const cat = (e as CustomEvent<unknown>).detail;
      if (typeof cat === 'string') this.category = cat;
      this.queueFilter();
    });
    for (const name of ['nk:hidden-categories-changed', 'nk:allowed-categories-changed', 'nk:category-mode-changed']) {
      document.addEventListener(name, () => {
        this.counts = null;
        this.queueFilter();
      });
    }
    document.addEventListener('nk:settings-changed', (e) => {
      if ((e as CustomEvent<{ key?: string }>).detail?.key !== 'ffmpegPath') return;
      void audioTranscodeClient.refreshTranscodeAvailable().then((ok) => (this.transcoderAvailable = ok));
    });
    window.addEventListener('pagehide', () => {
      void desktopHelpers().clearRichPresence();
      this.playback.stop();
    });
  }
}

let started: LiveTvPage | null = null;

/** Starts the screen once per page load; missing elements are logged and nothing starts. */
export function startLiveTvPage(): LiveTvPage | null {
  if (started) return started;
  const list = $('list');
  const spacer = $('spacer');
  const viewport = $('viewport');
  const status = $('list-status');
  const search = $<HTMLInputElement>('search');
  if (!list || !spacer || !viewport || !status || !search) {
    logger.warn('[nk:livetv] loadChannels: missing DOM nodes', { list: !!list, spacer: !!spacer, viewport: !!viewport, status: !!status, search: !!search });
    return null;
  }
  started = new LiveTvPage({ list, spacer, viewport, status, search });
  void started.start();
  (window as unknown as { __nkLiveTv?: LiveTvPage }).__nkLiveTv = started;
  return started;
}
