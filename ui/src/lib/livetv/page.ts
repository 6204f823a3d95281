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
  hasQuery,
  monogram,
  parseChannelQuery,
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
import { placeChannelMenu } from './channel-menu';
import { $, VirtualList, el, readKey, rowHeightFor, skeletonCount, writeKey, OVERSCAN, OVERSCAN_PERF } from '../base/index';
import { Zapper } from './zap';
import { ChannelListState } from './list-state';
import { playerKey, screenKey } from './screen-keys';
import { isWatchable } from './tune-phase';
import { inspect, inspectNote, type InspectorView } from '../base/index';
import { EVENTS, on } from '../base/index';
import { failureView, listStatus, moreMenuItems, placeMoreMenu, rowView, sameRow, type FailureView, type MoreAction, type RowView, type StatusView } from './screen-view';
import { drawStaged, mountView, type Mounted } from './mounted.svelte';
import FailurePanelView from './FailurePanel.svelte';
import PopupMenuView from './PopupMenu.svelte';
import TuningPlateView from './TuningPlate.svelte';
import ListStatusView from './ListStatus.svelte';
import RadioCardView from './RadioCard.svelte';
import ChannelRowView from './ChannelRow.svelte';
import { handleChannelListKey } from './list-keys';

const SEARCH_DELAY_MS = 160;
const RESIZE_DELAY_MS = 120;
const SIGNED_WAIT_MS = 3_000;
const PREFETCH_AFTER_FOCUS_MS = 400;
const ACTIVE_CAT_KEY = 'nk_active_cat';
const COMPACT_MEDIA = '(max-width: 47.99rem), (max-width: 63.99rem) and (orientation: portrait)';

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return Promise.race([p.catch(() => null), new Promise<null>((r) => setTimeout(() => r(null), ms))]);
}

type PlateProps = { channel: number; logo: string | null; monogram: string; leaving?: boolean };
type RadioProps = { name: string; cover: string | null; programme: string | null; description: string | null; tags: string[]; elapsed: string };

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
  readonly channels = new ChannelListState({
    favorites: () => favoriteIds(this.playlistId, 'live'),
    recents: () => recentItems(this.playlistId, 'live').map((r) => Number(r.id)),
    categoryAllowed: () => categoryFilterFor(this.playlistId, 'live'),
  });
  private deepLinkDone = false;
  private transcoderAvailable = false;
  private filterQueued = false;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private rowPx = 68;
  private overlayTimer: ReturnType<typeof setTimeout> | null = null;
  private bufferingSince = 0;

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
      update: (e, r) => this.updateRow(e, r, false),
      reuse: (e, r) => {
        this.updateRow(e, r, false);
        this.replay?.renderRowProgramme(e, r);
      },
      // The rows changed in place are drawn in one pass, not one pass each.
      settled: () => drawStaged(),
      release: (e) => this.releaseRow(e),
    });
    this.categories = createCategoryPicker({
      kind: 'live',
      idPrefix: 'category-picker',
      activeCatStorageKey: ACTIVE_CAT_KEY,
      activeCatChangedEvent: EVENTS.liveCategoryPicked,
      getActivePlaylistId: () => this.playlistId,
      getItems: () => this.channels.all,
    });
    this.scale = new LiveScale({
      container: () => $('player-wrap'),
      playlistId: () => this.playlistId,
      currentId: () => this.channels.currentId,
      toast: (r) => void this.toast(r),
    });
    this.playback = new LivePlayback(this.deps());
    this.replay = createReplay({
      playback: this.playback,
      view: this.view(),
      channel: (id) => this.channels.byId.get(id) ?? null,
      currentId: () => this.channels.currentId,
      playlistId: () => this.playlistId,
      isOperator: () => this.operator,
      creds: () => this.creds,
      setCurrent: (c) => this.setCurrentChannel(c.id),
      pushRecent: (c) => pushRecent(this.playlistId, 'live', c.id, c.name, c.logo),
      programmesChanged: () => this.renderRadioProgramme(),
    });
    this.zapper = new Zapper({
      visibleIds: () => this.channels.visible.map((r) => r.id),
      currentId: () => this.channels.currentId,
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
      channel: (id) => this.channels.byId.get(id) ?? null,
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
      const list = JSON.parse(readKey(`nk_audio_only:${this.playlistId}`) || '[]');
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
      removeFailurePanel: () => this.removeFailurePanel(),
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
        const panel = this.failure;
        if (panel?.props.view.reason) panel.set({ view: { ...panel.props.view, reason: { text, kind: 'diagnostic' } } });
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
    const c = this.channels.current();
    if (state === 'tuning') sub.textContent = t('livetv.connecting');
    else if (state === 'failed') sub.textContent = t('stream.error.cantPlayTitle');
    else sub.textContent = c ? categoryDisplayName(categoryKey(c.category)) : '';
  }

  private plate: Mounted<PlateProps> | null = null;

  private dropPlate(p = this.plate): void {
    p?.destroy();
    if (this.plate === p) this.plate = null;
  }

  private showTuningOverlay(c: LiveChannelRow, overlayMs = 8_000): void {
    const wrap = $('player-wrap');
    if (!wrap) return;
    this.dropPlate();
    const plate = mountView<PlateProps>(TuningPlateView, wrap, { channel: c.id, logo: c.logo || null, monogram: monogram(c.name) });
    this.plate = plate;
    if (this.overlayTimer) clearTimeout(this.overlayTimer);
    this.overlayTimer = setTimeout(() => this.dropPlate(plate), overlayMs);
  }

  private hideTuningOverlay(): void {
    const plate = this.plate;
    if (!plate) return;
    plate.set({ leaving: true });
    setTimeout(() => this.dropPlate(plate), 380);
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

  private failure: Mounted<{ view: FailureView }> | null = null;

  private showFailurePanel(p: FailurePanel): void {
    const wrap = $('player-wrap');
    if (!wrap) return;
    this.removeFailurePanel();
    this.failure = mountView<{ view: FailureView }>(FailurePanelView, wrap, { view: failureView(p, t) });
  }

  private removeFailurePanel(): void {
    this.failure?.destroy();
    this.failure = null;
  }

  private radioTimer: ReturnType<typeof setInterval> | null = null;
  private icyAbort: AbortController | null = null;
  /** The channel shown as a radio station; null while the picture shows. */
  private radioChannel: number | null = null;

  private get radioOn(): boolean {
    return this.radioChannel !== null;
  }

  private radioCard: Mounted<RadioProps> | null = null;

  private enterRadio(c: LiveChannelRow, probeIcy: boolean): void {
    const wrap = $('player-wrap');
    const card = $('radio-display');
    if (!wrap || !card) return;
    this.radioChannel = c.id;
    wrap.setAttribute('data-radio-mode', 'on');
    card.setAttribute('aria-hidden', 'false');
    card.setAttribute('aria-label', t('livetv.radioAriaLabel', { name: c.name }));
    const uncategorized = categoryKey(c.category) === categoryKey('') || c.category === t('stream.uncategorized');
    const startedAt = Date.now();
    const since = () => formatElapsed((Date.now() - startedAt) / 1000);
    const props: RadioProps = {
      name: c.name || `Channel ${c.id}`,
      cover: c.logo || null,
      programme: this.replay.programmeOnAir(c) ?? null,
      description: null,
      tags: [uncategorized ? '' : c.category, guessAudioFormat(c.url) ?? ''].filter(Boolean),
      elapsed: since(),
    };
    if (this.radioCard) this.radioCard.set(props);
    else {
      card.replaceChildren();
      this.radioCard = mountView(RadioCardView, card, props);
    }
    if (this.radioTimer) clearInterval(this.radioTimer);
    this.radioTimer = setInterval(() => this.radioCard?.set({ elapsed: since() }), 1_000);
    if (probeIcy && c.url && /^https?:/i.test(c.url)) void this.probeIcy(c);
  }

  /** The programme on air on the radio channel, from the guide; refreshed when the guide changes. */
  renderRadioProgramme(): void {
    const c = this.radioChannel !== null ? this.channels.byId.get(this.radioChannel) : null;
    if (!c) return;
    this.radioCard?.set({ programme: this.replay.programmeOnAir(c) ?? null });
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
      if (info.tags.length) this.radioCard?.set({ tags: info.tags });
      if (info.description) this.radioCard?.set({ description: info.description });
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
    const shown = this.radioOn;
    this.radioChannel = null;
    if (!shown) return;
    $('player-wrap')?.removeAttribute('data-radio-mode');
    const card = $('radio-display');
    card?.setAttribute('aria-hidden', 'true');
    card?.removeAttribute('aria-label');
    this.radioCard?.destroy();
    this.radioCard = null;
  }

  /** A live channel whose video has no size once it can play is a radio station. */
  private watchForRadio(player: PlayerHandle): void {
    const check = () => {
      const ctx = this.playback.ctx;
      const media = player.getMediaElement();
      if (!ctx || !ctx.isLive || this.radioOn || media.readyState < 3 || media.videoWidth || media.videoHeight) return;
      if (this.dismissedRadio.has(`${this.playlistId}:${ctx.streamId}`)) return;
      const c = this.channels.byId.get(ctx.streamId);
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

  private moreMenu: Mounted<Record<string, unknown>> | null = null;

  private writeAudioOnly(ids: Set<string>): void {
    // A choice that cannot be kept (storage refused or full) holds for this page only.
    writeKey(`nk_audio_only:${this.playlistId}`, JSON.stringify([...ids]));
  }

  openMoreMenu(): void {
    const btn = $('current-more-btn');
    const c = this.channels.current();
    if (!btn || !c) return;
    this.closeMoreMenu();
    const player = this.playback.player;
    const address = this.playback.ctx?.sourceUrl;
    const ids = this.audioOnlyIds();
    const audioOnly = ids.has(String(c.id)) || this.radioOn;
    const run: Record<MoreAction, () => void> = {
      pip: () => void (player && togglePictureInPicture(player)),
      scale: () => void this.scale.choose(),
      'audio-only': () => {
        const key = `${this.playlistId}:${c.id}`;
        if (audioOnly) {
          ids.delete(String(c.id));
          this.dismissedRadio.add(key);
          this.leaveRadio();
        } else {
          ids.add(String(c.id));
          this.dismissedRadio.delete(key);
          this.enterRadio(c, false);
        }
        this.writeAudioOnly(ids);
      },
      mono: () => setMonoAudio(!isMonoAudio()),
      'stream-test': () => void import('../catalogue/index').then((m) => m.openStreamDiagnostic({ url: address!, title: c.name })),
    };
    const items = moreMenuItems({ pip: !!player && pictureInPictureAvailable(), radio: !!c.isRadio, audioOnly, mono: isMonoAudio(), streamTest: !!address });
    this.moreMenu = mountView(PopupMenuView, document.body, {
      id: 'current-more-menu',
      className: 'nk-more-menu nk-popup-list',
      label: t('livetv.moreActions'),
      items: items.map((i) => ({ id: i.id, text: t(i.label), checked: i.checked, run: run[i.id] })),
      fixed: true,
      place: (size: { width: number; height: number }) =>
        placeMoreMenu(btn.getBoundingClientRect(), size, { width: window.innerWidth, height: window.innerHeight }, document.documentElement.dir === 'rtl'),
      opener: btn,
      returnFocus: () => btn,
      close: () => this.closeMoreMenu(),
    });
    btn.setAttribute('aria-expanded', 'true');
  }

  private channelMenu: Mounted<Record<string, unknown>> | null = null;
  private prefetchTimer: ReturnType<typeof setTimeout> | null = null;

  /**
   * A row that keeps the focus is likely the next tune, and a row the pointer presses is the
   * next one all but surely (the click comes when the button is let go): its signed address
   * is asked for ahead, and the tune finds it under way or done.
   */
  private prefetchSigned(id: number, afterMs: number): void {
    if (this.prefetchTimer) clearTimeout(this.prefetchTimer);
    this.prefetchTimer = null;
    const c = this.channels.byId.get(id);
    if (!this.operator || !c || c.url) return;
    if (afterMs <= 0) {
      prefetchSignedPlayUrl('live', c.id);
      return;
    }
    this.prefetchTimer = setTimeout(() => {
      this.prefetchTimer = null;
      prefetchSignedPlayUrl('live', c.id);
    }, afterMs);
  }

  /** The row's own menu: play the channel, or test its stream without tuning it. */
  private openChannelMenu(row: HTMLElement, at: { x: number; y: number } | null): void {
    const c = this.channels.byId.get(Number(row.dataset.id));
    if (!c) return;
    this.closeChannelMenu();
    const r = row.getBoundingClientRect();
    this.channelMenu = mountView(PopupMenuView, document.body, {
      id: 'nk-channel-menu',
      className: 'nk-popup-list',
      items: [
        { id: 'play', text: t('stream.menu.play'), run: () => this.tuneChannel(c.id, 'user') },
        { id: 'test', text: t('stream.menu.test'), run: () => void this.testChannel(c) },
      ],
      place: (size: { width: number; height: number }) =>
        placeChannelMenu(
          size,
          { width: window.innerWidth, height: window.innerHeight },
          at,
          r.width ? { left: r.left, top: r.top, width: r.width, height: r.height } : null,
          document.documentElement.dir === 'rtl',
        ),
      returnFocus: () => row.querySelector<HTMLElement>('.nk-channel-row__play'),
      scrollers: [this.nodes.list, document],
      close: () => this.closeChannelMenu(),
    });
  }

  private closeChannelMenu(): void {
    const menu = this.channelMenu;
    this.channelMenu = null;
    menu?.destroy();
  }

  /** The stream diagnostic for a channel's address; nothing is tuned. */
  private async testChannel(c: LiveChannelRow): Promise<void> {
    const source = await this.resolveSource(c);
    if (!source) return;
    const dialog = await import('../catalogue/index');
    dialog.openStreamDiagnostic({ url: source.url, title: c.name || `Channel ${c.id}` });
  }

  closeMoreMenu(): void {
    const menu = this.moreMenu;
    if (!menu) return;
    this.moreMenu = null;
    menu.destroy();
    $('current-more-btn')?.setAttribute('aria-expanded', 'false');
  }

  // ---- the list ----------------------------------------------------------------------

  private computeRowHeight(): number {
    const font = parseFloat(getComputedStyle(document.documentElement).fontSize);
    const compact = typeof matchMedia === 'function' && matchMedia(COMPACT_MEDIA).matches;
    return rowHeightFor(font, compact);
  }

  private readonly rowViews = new Map<HTMLElement, Mounted<{ row: RowView }>>();

  private rowViewOf(r: LiveChannelRow): RowView {
    const view = rowView(
      r,
      {
        category: this.channels.category,
        favourite: isFavorite(this.playlistId, 'live', r.id),
        nowPlaying: this.channels.currentId === r.id,
        noHevc: !canDecodeHevc(),
        categoryKey,
        categoryName: categoryDisplayName,
      },
      t,
    );
    return view;
  }

  private createRow(r: LiveChannelRow): HTMLElement {
    const holder = document.createElement('div');
    // The list hands a row another channel once its own left the range: the channel is the
    // one the row shows when pressed.
    const shown = (): number => this.rowViews.get(row)?.props.row.id ?? r.id;
    const mounted = mountView(ChannelRowView, holder, {
      row: this.rowViewOf(r),
      play: (keyboard: boolean) => {
        const id = shown();
        const ctx = this.playback.ctx;
        if (keyboard && ctx && ctx.streamId === id && isWatchable(ctx.phase, ctx.started)) {
          this.playback.player?.requestFullscreen();
          return;
        }
        this.tuneChannel(id, 'user');
      },
      star: () => {
        const c = this.channels.byId.get(shown());
        if (!c) return;
        toggleFavorite(this.playlistId, 'live', c.id, { name: c.name, logo: c.logo });
        this.channels.countsChanged();
        const el = this.list.rowOf(c.id);
        if (el) this.updateRow(el, c);
        this.updateStar();
        this.queueFilter();
      },
      menu: (row: HTMLElement, at: { x: number; y: number } | null) => this.openChannelMenu(row, at),
      focused: () => this.prefetchSigned(shown(), PREFETCH_AFTER_FOCUS_MS),
      pressed: () => this.prefetchSigned(shown(), 0),
    });
    const row = holder.firstElementChild as HTMLElement;
    this.rowViews.set(row, mounted);
    this.replay?.renderRowProgramme(row, r);
    return row;
  }

  /**
   * Draws a row's channel again; `draw`: at once, else at the list's next flush. A row's
   * programme line is drawn when it gets its channel and kept fresh by the guide's own
   * refresh, not at each update.
   */
  private updateRow(row: HTMLElement, r: LiveChannelRow, draw = true): void {
    const mounted = this.rowViews.get(row);
    // The list updates every row in range at each scroll frame and refilter; most are as
    // they were, and drawing them again would be work for nothing.
    const next = this.rowViewOf(r);
    if (!mounted || sameRow(mounted.props.row, next)) return;
    if (draw) mounted.set({ row: next });
    else mounted.stage({ row: next });
  }

  private releaseRow(row: HTMLElement): void {
    this.rowViews.get(row)?.destroy();
    this.rowViews.delete(row);
  }

  private updateStar(): void {
    const star = $('now-star');
    if (!star || this.channels.currentId === null) return;
    const c = this.channels.byId.get(this.channels.currentId);
    const fav = isFavorite(this.playlistId, 'live', this.channels.currentId);
    star.setAttribute('aria-pressed', fav ? 'true' : 'false');
    star.setAttribute('aria-label', t(fav ? 'list.favoriteRemoveAria' : 'list.favoriteAddAria', { name: c?.name ?? '' }));
  }

  setCurrentChannel(id: number): void {
    const old = this.channels.setCurrent(id);
    if (old === undefined) return;
    for (const key of [old, id]) {
      if (key === null) continue;
      const row = this.list.rowOf(key);
      const c = this.channels.byId.get(key);
      if (row && c) this.updateRow(row, c);
    }
    this.updateResumeCard();
  }

  focusRow(id: number): void {
    const index = this.channels.visible.findIndex((r) => r.id === id);
    if (index < 0) return;
    this.list.scrollToIndex(index);
    (this.list.rowOf(id)?.querySelector('.nk-channel-row__play') as HTMLElement | null)?.focus({ preventScroll: true });
  }

  paintChannels(rows: LiveChannelRow[]): void {
    this.channels.setChannels(rows);
    this.categories.rerender();
    this.applyChannelFilter();
    this.runDeepLink();
    this.updateResumeCard();
    this.tvStartFocus();
  }

  private tvFocusDone = false;

  /** On a television (no pointer), the list takes the focus once: current, recent, or first. */
  private tvStartFocus(): void {
    if (this.tvFocusDone || !this.channels.visible.length) return;
    const tv = typeof matchMedia === 'function' && matchMedia('(pointer: none)').matches;
    if (!tv) return;
    this.tvFocusDone = true;
    if (document.activeElement && document.activeElement !== document.body) return;
    const recent = recentItems(this.playlistId, 'live').map((r) => Number(r.id)).find((id) => this.channels.visible.some((c) => c.id === id));
    this.focusRow(this.channels.currentId ?? recent ?? this.channels.visible[0].id);
  }

  private queueFilter(): void {
    if (this.filterQueued) return;
    this.filterQueued = true;
    queueMicrotask(() => {
      this.filterQueued = false;
      this.applyChannelFilter();
    });
  }


  /** `typing`: the search box changed and nothing else did since the last refilter. */
  applyChannelFilter(typing = false): void {
    const startedAt = performance.now();
    const query = this.nodes.search.value;
    const sort = toChannelSort((document.getElementById('channel-sort') as HTMLSelectElement | null)?.value);
    const focusedId = Number((document.activeElement as HTMLElement | null)?.closest?.('.nk-channel-row')?.getAttribute('data-id') ?? NaN);
    const { toTop } = this.channels.refilter(query, sort, typing);
    const filteredAt = performance.now();
    // The offset of the list before points into rows that are no longer there. The list
    // goes first: it sets the offset before anything else on the page changed.
    this.list.setItems(this.channels.visible, { toTop });
    const rowsAt = performance.now();
    this.renderStatus(query);
    this.paintChips();
    const chipsAt = performance.now();
    // A reused row keeps its focus where it is: pulling it two rows from the edge would move
    // the list under a pointer that just pressed its star.
    const kept = Number.isFinite(focusedId) ? this.list.rowOf(focusedId) : null;
    if (Number.isFinite(focusedId) && this.channels.byId.has(focusedId) && !kept?.contains(document.activeElement)) this.focusRow(focusedId);
    // Where a refilter's time went, for the search benchmark.
    inspectNote('livetv.refilter', () => ({ query, shown: this.channels.visible.length, startedAt, filter: filteredAt - startedAt, rows: rowsAt - filteredAt, chips: chipsAt - rowsAt }));
  }

  private statusLine: Mounted<{ view: StatusView; clearSearch: () => void; allCategories: () => void }> | null = null;

  /** The line above the list; the provider's error, drawn by the catalogue, takes it over. */
  private setStatus(view: StatusView): void {
    if (this.statusLine) return this.statusLine.set({ view });
    this.nodes.status.replaceChildren();
    this.statusLine = mountView(ListStatusView, this.nodes.status, {
      view,
      clearSearch: () => {
        this.nodes.search.value = '';
        this.applyChannelFilter();
        this.nodes.search.focus();
      },
      allCategories: () => this.setCategory(''),
    });
  }

  private renderStatus(query: string): void {
    const { visible, all, category } = this.channels;
    this.setStatus(listStatus({ shown: visible.length, all: all.length, query, searching: hasQuery(parseChannelQuery(query)), category }, t, plural));
  }

  private numberFormat: { locale: string; format: Intl.NumberFormat } | null = null;

  private paintChips(): void {
    const locale = getActiveLocale();
    if (this.numberFormat?.locale !== locale) this.numberFormat = { locale, format: new Intl.NumberFormat(locale) };
    const fmt = this.numberFormat.format;
    const counts = this.channels.chipCounts();
    document.querySelectorAll<HTMLElement>('#live-chips [data-chip-count]').forEach((e) => {
      const key = e.dataset.chipCount;
      const text = fmt.format(key === 'all' || key === 'favorites' ? counts[key] : 0);
      if (e.textContent !== text) e.textContent = text;
    });
    document.querySelectorAll<HTMLElement>('#live-chips [data-cat]').forEach((b) => {
      b.setAttribute('aria-pressed', b.dataset.cat === this.channels.category ? 'true' : 'false');
    });
    const real = this.channels.category && this.channels.category !== FAVORITES_CAT && this.channels.category !== RECENTS_CAT;
    $('cat-chip')?.classList.toggle('is-active', !!real);
    const label = $('cat-chip-label');
    if (label) label.textContent = real ? categoryDisplayName(this.channels.category) : t('list.category');
    const clear = $('cat-chip-clear');
    if (clear) clear.hidden = !real;
  }

  setCategory(cat: string, silent = false): void {
    this.channels.category = cat;
    this.categories.setActiveCat(cat, { silent: true });
    if (!silent) this.applyChannelFilter();
  }

  private updateResumeCard(): void {
    const main = $('livetv-main');
    const resume = $('idle-resume');
    const pick = $('idle-pick');
    if (!main || !resume || !pick) return;
    if (this.channels.currentId !== null) {
      resume.hidden = true;
      pick.hidden = true;
      return;
    }
    const recent = recentItems(this.playlistId, 'live')
      .map((r) => this.channels.byId.get(Number(r.id)))
      .find((c): c is LiveChannelRow => !!c);
    main.setAttribute('data-resume', recent ? 'true' : 'false');
    resume.hidden = !recent;
    pick.hidden = !!recent || this.channels.all.length === 0;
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
    if (this.list.length > 0 || this.channels.all.length > 0) return;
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
    this.setStatus({ kind: 'no-playlist', lead: t('list.noPlaylistAddOne'), link: t('list.addOne') });
    this.channels.clear();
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
      this.channels.category = this.categories.getActiveCat();
      await Promise.all([hydrate(this.playlistId, 'live'), hydrate(this.playlistId, 'm3u')]);
      const cached = (getCached<LiveChannelRow[]>(this.playlistId, 'live') ?? getCached<LiveChannelRow[]>(this.playlistId, 'm3u'))?.data;
      if (Array.isArray(cached) && cached.length) this.paintChannels(cached);
      else {
        this.setStatus({ kind: 'text', text: t('stream.loading') });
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
      this.channels.clear();
      this.list.setItems([]);
      this.showLoadError(e);
    }
  }

  private showLoadError(e: unknown): void {
    this.statusLine?.destroy();
    this.statusLine = null;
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
        this.setStatus({ kind: 'text', text: t('list.subscriptionExpired', { date: fmtDateTime(exp * 1000, 'date') }) });
      } else if (typeof u?.status === 'string' && u.status.toLowerCase() !== 'active') {
        this.setStatus({ kind: 'text', text: t('list.accountInactive') });
      }
    } catch {
      /* the empty list says enough */
    }
  }

  // ---- tuning from the list ----------------------------------------------------------

  tuneChannel(id: number, reason: 'user' | 'channel-key'): void {
    const c = this.channels.byId.get(id);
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
    const target = channelForNumber(this.channels.all, value);
    if (!target) return;
    if (!this.channels.visible.some((r) => r.id === target.id)) {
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
    if (this.deepLinkDone || !this.channels.all.length) return;
    const taken = takeDeepLink(location.href, history.state, pageRestart() !== null);
    // A replay needs the account's addresses: the list painted from the cache comes first.
    if (taken?.params.has('cstart') && !this.creds) return;
    this.deepLinkDone = true;
    if (!taken) return;
    history.replaceState(taken.state, '', taken.address);
    const range = taken.params;
    const id = Number(range.get('channel'));
    this.linkedId = id;
    const c = this.channels.byId.get(id);
    if (!c) return this.dropLink();
    if (!this.channels.visible.some((r) => r.id === id)) {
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
    const k = screenKey(e, { typing: isTyping(e.target), hasDigits: this.zapper.hasDigits(), fullScreenZap: () => this.fullScreenZap() });
    if (!k) return;
    switch (k.kind) {
      case 'digit':
        this.zapper.digit(k.digit);
        break;
      case 'commit-digits':
        this.zapper.commitDigits();
        break;
      case 'cancel-digits':
        this.zapper.cancelDigits();
        break;
      case 'zap':
        this.zapper.zapBy(k.by, k.reason);
        break;
      case 'recall': {
        const back = this.channels.recallTarget();
        if (back !== null) this.tuneChannel(back, 'user');
        break;
      }
      case 'other':
        if (this.onListKey(e) || !this.onPlayerKey(k.key)) return;
    }
    e.preventDefault();
  }

  /** On a TV in full screen the remote's up and down change the channel, unless a player menu is open. */
  private fullScreenZap(): boolean {
    if (!document.fullscreenElement || !document.documentElement.hasAttribute('data-tv')) return false;
    return !document.querySelector('.shaka-settings-menu:not(.shaka-hidden), .shaka-overflow-menu:not(.shaka-hidden)');
  }

  private onListKey(e: KeyboardEvent): boolean {
    return handleChannelListKey(e, {
      indexOf: (row) => this.channels.visible.findIndex((r) => String(r.id) === row.getAttribute('data-id')),
      count: () => this.channels.visible.length,
      pageSize: () => this.list.pageSize(),
      focusIndex: (i) => this.focusRow(this.channels.visible[i].id),
    });
  }

  private onPlayerKey(key: string): boolean {
    const player = this.playback.player;
    const k = playerKey(key);
    if (!player || !k) return false;
    const media = player.getMediaElement();
    switch (k.kind) {
      case 'toggle-play':
        if (player.paused()) void player.play().catch(() => {});
        else player.pause();
        break;
      case 'mute':
        player.muted(!player.muted());
        break;
      case 'fullscreen':
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
        else player.requestFullscreen();
        break;
      case 'seek': {
        // A replay seeks on its own timeline; live, ten seconds within what the player holds.
        if (this.replay.catchup.keySeek(k.by)) break;
        const d = player.duration();
        const to = media.currentTime + k.by * 10;
        media.currentTime = k.by < 0 ? Math.max(0, to) : Number.isFinite(d) ? Math.min(d, to) : to;
      }
    }
    return true;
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
      const c = this.channels.current();
      if (!c) return;
      toggleFavorite(this.playlistId, 'live', c.id, { name: c.name, logo: c.logo });
      this.channels.countsChanged();
      this.updateStar();
      this.queueFilter();
    });
    $('current-more-btn')?.addEventListener('click', () => {
      if (this.moreMenu) this.closeMoreMenu();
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
        this.list.setItems(this.channels.visible);
      }, RESIZE_DELAY_MS);
    });
    window.addEventListener('offline', () => this.view().setOffline(true));
    window.addEventListener('online', () => this.view().setOffline(false));
    on(RECONNECTED_EVENT, () => this.playback.onReconnected());
    on(EVENTS.entriesUpdated, () => void this.reconcileFirstRun());
    on(EVENTS.activeChanged, () => {
      void desktopHelpers().clearRichPresence();
      void this.reconcileFirstRun();
      this.deepLinkDone = true;
      void this.loadChannels();
    });
    on(EVENTS.cacheRevalidated, (e) => {
      const d = e.detail;
      if (d && String(d.entryId) === this.playlistId && (d.kind === 'live' || d.kind === 'm3u')) void this.loadChannels();
    });
    for (const name of [EVENTS.favoritesChanged, EVENTS.recentsChanged]) {
      on(name, (e) => {
        const kind = (e.detail as { kind?: string } | null)?.kind;
        if (!kind || kind === 'live') {
          this.channels.countsChanged();
          this.queueFilter();
          this.updateStar();
        }
      });
    }
    // A category picked in the dialog.
    on(EVENTS.liveCategoryPicked, (e) => {
      const cat: unknown = e.detail;
      if (typeof cat === 'string') this.channels.category = cat;
      this.queueFilter();
    });
    for (const name of [EVENTS.hiddenCategoriesChanged, EVENTS.allowedCategoriesChanged, EVENTS.categoryModeChanged]) {
      on(name, () => {
        this.channels.countsChanged();
        this.queueFilter();
      });
    }
    on(EVENTS.settingsChanged, (e) => {
      if (e.detail?.key !== 'ffmpegPath') return;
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
  const page = new LiveTvPage({ list, spacer, viewport, status, search });
  started = page;
  inspect('livetv', () => inspectorView(page));
  void page.start();
  return page;
}

/** What the end-to-end tests read of the screen: plain facts, built when they ask. */
function inspectorView(page: LiveTvPage): InspectorView {
  return {
    channelCount: () => page.channels.all.length,
    /** Every channel with its category and the number the keys tune it by. */
    channels: () => {
      const numbered = page.channels.all.some((r) => typeof r.chno === 'number' && Number.isFinite(r.chno));
      return page.channels.all.map((r, i) => ({ id: r.id, category: r.category, number: numbered ? (r.chno ?? null) : i + 1 }));
    },
    visibleIds: () => page.channels.visible.map((r) => r.id),
    tune: () => {
      const ctx = page.playback.ctx;
      if (!ctx) return null;
      return {
        channel: ctx.streamId,
        seq: ctx.seq,
        phase: ctx.phase.name,
        started: ctx.started,
        live: ctx.isLive,
        signed: ctx.signed,
        proxied: ctx.audioProxied,
        src: ctx.src,
      };
    },
    playerTime: () => page.playback.player?.getMediaElement().currentTime ?? null,
    codec: () => page.playback.player?.codecInfo() ?? null,
    replay: () => {
      const cu = page.replay.catchup.state;
      if (!cu) return null;
      return { kind: cu.kind, start: cu.startUtcMs, stop: cu.stopUtcMs, title: cu.title, channel: cu.channelId, at: page.replay.catchup.absolutePosition() };
    },
  };
}
