/**
 * The live screen's replay and guide pieces put together: the catch-up controller, the
 * side guide, the header and chip they paint, the programme line of each row, and the
 * events that refresh them. The page hands over what it owns; this owns the rest.
 */
import { ensureUserInfo, getCachedUserInfoSync, getServerInfoSync, playbackBase, xtreamApiFetch, type LiveChannelRow, type XtreamCreds } from '../catalogue/index';
import { providerFetch } from '../net/index';
import { EPG_LOADED_EVENT, EPG_OFFSET_CHANGED_EVENT, HAS_DATA_KEY, loadEpg } from '../guide/index';
import { getActiveLocale, t } from '../i18n/index';
import { activeProfileId, $ } from '../base/index';
import { ensurePlaybackToken, panelApi, profilesAreRemote } from '../operator/index';
import { holdDownloadsForPlayback } from '../library/index';
import { logger } from '../shell/index';
import { CatchupController, type CatchupRequest, type CatchupState, type CatchupView } from './catchup';
import { resolveCatchupSource, type CatchupSourceEnv } from './catchup-source';
import type { LiveView } from './context';
import { linkedReplay } from './deep-link';
import { SideGuide, type NowNext } from './guide-panel';
import type { LivePlayback } from './playback';

const LABEL_REFRESH_MS = 60_000;

export interface ReplayHost {
  playback: LivePlayback;
  view: LiveView;
  channel(id: number): LiveChannelRow | null;
  currentId(): number | null;
  playlistId(): string;
  isOperator(): boolean;
  creds(): XtreamCreds | null;
  setCurrent(channel: LiveChannelRow): void;
  pushRecent(channel: LiveChannelRow): void;
  /** The guide loaded, changed or moved on: what shows the programme on air paints it again. */
  programmesChanged?(): void;
}

function storage(): Pick<CatchupSourceEnv, 'readStorage' | 'writeStorage'> {
  return {
    readStorage: (k) => {
      try {
        return localStorage.getItem(k);
      } catch {
        return null;
      }
    },
    writeStorage: (k, v) => {
      try {
        localStorage.setItem(k, v);
      } catch {
        /* not kept: the next replay probes again */
      }
    },
  };
}

function clock(ms: number): string {
  return new Intl.DateTimeFormat(getActiveLocale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}

function span(a: number, b: number): string {
  const f = new Intl.DateTimeFormat(getActiveLocale(), { hour: 'numeric', minute: '2-digit' });
  return `${f.format(new Date(a))}–${f.format(new Date(b))}`;
}

const share = (p: { start: number; stop: number }, now: number) => Math.min(100, Math.max(0, ((now - p.start) / (p.stop - p.start)) * 100));

/** The header and chip of a replay, painted into the live screen's elements. */
function catchupView(): CatchupView {
  return {
    header(state: CatchupState) {
      const current = $('current');
      const title = $('now-title');
      const sub = $('now-sub');
      if (!current || !title || !sub) return;
      current.hidden = false;
      current.setAttribute('data-state', 'catchup');
      const badge = document.createElement('span');
      badge.className = 'nk-badge nk-badge--catchup';
      badge.textContent = t('catchup.watchingLabel');
      const name = document.createElement('span');
      name.textContent = state.title || state.channelName;
      title.replaceChildren(badge, document.createTextNode(' '), name);
      const when = state.kind === 'programme' ? `${clock(state.startUtcMs)}-${clock(state.stopUtcMs)}` : clock(state.startUtcMs);
      sub.textContent = [state.title ? state.channelName : '', when].filter(Boolean).join(' · ');
      $('now-back-live')?.removeAttribute('hidden');
      $('current-more-btn')?.setAttribute('hidden', '');
      $('player-wrap')?.setAttribute('data-live', 'off');
    },
    chip(lines) {
      const wrap = $('player-wrap');
      let chip = wrap?.querySelector<HTMLElement>('[data-timeshift-chip]') ?? null;
      if (!lines) {
        chip?.remove();
        return;
      }
      if (!wrap) return;
      if (!chip) {
        chip = document.createElement('div');
        chip.className = 'nk-timeshift-chip';
        chip.setAttribute('data-timeshift-chip', '');
        chip.setAttribute('role', 'status');
        chip.setAttribute('aria-live', 'polite');
        wrap.appendChild(chip);
      }
      wrap.querySelector('.nk-buffering')?.remove();
      chip.replaceChildren(...lines.map((l) => Object.assign(document.createElement('span'), { textContent: l })));
    },
    chipVisible: () => !!$('player-wrap')?.querySelector('[data-timeshift-chip]'),
    liveEdge(value) {
      const wrap = $('player-wrap');
      if (!wrap) return;
      if (value === null) {
        wrap.style.removeProperty('--nk-live-edge');
        wrap.removeAttribute('data-timeshift-full-span');
        return;
      }
      wrap.setAttribute('data-timeshift-full-span', 'true');
      wrap.style.setProperty('--nk-live-edge', String(value));
    },
    formatTime: clock,
  };
}

export interface Replay {
  catchup: CatchupController;
  guide: SideGuide;
  /** "Now: title" for the header while live, else null. */
  headerProgramme(channel: LiveChannelRow | null): { line: string; share: number } | null;
  /** The title of the programme on air on the channel, when the guide knows it. */
  programmeOnAir(channel: LiveChannelRow): string | null;
  renderRowProgramme(row: HTMLElement, channel: LiveChannelRow): void;
  startFromDeepLink(channel: LiveChannelRow, params: URLSearchParams): boolean;
  onTune(channel: LiveChannelRow): void;
  loadGuide(): void;
}

/**
 * Whether the playlist has a guide, for the page head and the rail (which hide the guide's
 * links without one); a load finding none must say so, or an earlier "1" stays.
 */
function markGuideFound(found: boolean): void {
  try {
    localStorage.setItem(HAS_DATA_KEY, found ? '1' : '0');
  } catch {
    /* the head then keeps its last reading */
  }
  if (found) document.documentElement.removeAttribute('data-epg-empty');
  else document.documentElement.setAttribute('data-epg-empty', '');
}

export function createReplay(host: ReplayHost): Replay {
  const env: CatchupSourceEnv = {
    now: () => Date.now(),
    serverInfo: (id) => getServerInfoSync(id),
    fetchAccount: async (id) => {
      const creds = host.creds();
      return creds ? ((await ensureUserInfo(creds, id)) as { server_info?: unknown } | null) : null;
    },
    userInfo: (id) => getCachedUserInfoSync(id)?.user_info ?? null,
    fetch: (url, init) => providerFetch(url, { headers: init.headers, signal: init.signal }),
    ...storage(),
    canAbort: typeof AbortController === 'function',
    log: { info: (...a) => logger.info(...a), warn: (...a) => logger.warn(...a) },
  };

  let catchup: CatchupController;
  const guide: SideGuide = new SideGuide({
    playlistId: host.playlistId,
    isOperator: host.isOperator,
    channel: host.channel,
    currentId: host.currentId,
    catchup: () => (catchup.state ? { channelId: catchup.state.channelId, startUtcMs: catchup.state.startUtcMs } : null),
    now: () => Date.now(),
    xtreamFetch: (action, params) => xtreamApiFetch(action, params, { entryId: host.playlistId() }),
    nowNextRequest: (ids) => {
      const q = new URLSearchParams({ ids: ids.join(',') });
      if (profilesAreRemote()) q.set('profileId', activeProfileId());
      return panelApi(`/epg/now?${q}`);
    },
    startCatchup: (channel, req) => void catchup.startCatchup(channel, req),
    tune: (channel) => void host.playback.tune(channel.id, channel.name, 'user'),
    plays: (id) => host.playback.ctx?.streamId === id,
    t,
    locale: getActiveLocale,
    ...storage(),
    log: { info: (...a) => logger.info(...a), warn: (...a) => logger.warn(...a) },
  });

  catchup = new CatchupController({
    playback: host.playback,
    view: host.view,
    catchupView: catchupView(),
    channel: host.channel,
    currentId: host.currentId,
    resolveSource: (channel, start, stop, catchupId, continuing) => {
      const creds = host.creds();
      return resolveCatchupSource(env, {
        playlistId: host.playlistId(),
        creds: creds ? { base: playbackBase(creds), user: creds.user, pass: creds.pass } : null,
        channel,
        startUtcMs: start,
        stopUtcMs: stop,
        catchupId,
        continuing,
      });
    },
    programmeAt: (channel, at) => guide.programmeAt(channel, at),
    ensureToken: () => (host.isOperator() ? ensurePlaybackToken() : Promise.resolve(null)),
    pushRecent: host.pushRecent,
    setCurrent: host.setCurrent,
    loadSideGuide: (id) => {
      if (guide.sideId === id && guide.entries.length) guide.markPlaying();
      else guide.load(id);
    },
    holdDownloads: (seconds) => holdDownloadsForPlayback(seconds),
    t,
    now: () => Date.now(),
    log: { info: (...a) => logger.info(...a), warn: (...a) => logger.warn(...a) },
  });

  const headerProgramme = (channel: LiveChannelRow | null) => {
    const { current } = guide.liveNowNext(channel) as NowNext;
    if (!current) return null;
    return { line: `${t('epg.now')}: ${current.title}`, share: share(current, Date.now()) };
  };

  const renderRowProgramme = (row: HTMLElement, channel: LiveChannelRow) => {
    const text = row.querySelector('.nk-channel-row__text');
    const play = row.querySelector<HTMLElement>('.nk-channel-row__play');
    if (!text || !play) return;
    const { current, next } = guide.liveNowNext(channel);
    let line = text.querySelector<HTMLElement>('.channel-now');
    if (!current && !next) {
      line?.remove();
      play.removeAttribute('title');
      return;
    }
    if (!line) {
      line = document.createElement('span');
      text.appendChild(line);
    }
    const now = Date.now();
    if (current) {
      line.className = 'channel-now';
      const title = document.createElement('span');
      title.className = 'channel-now__title';
      title.dir = 'auto';
      title.textContent = current.title;
      const bar = document.createElement('span');
      bar.className = 'channel-now-bar';
      bar.setAttribute('aria-hidden', 'true');
      const fill = document.createElement('span');
      fill.style.width = `${share(current, now)}%`;
      bar.appendChild(fill);
      line.replaceChildren(title, bar);
    } else if (next) {
      line.className = 'channel-now channel-now--upcoming';
      line.textContent = `${t('epg.next')}: ${next.title}`;
    }
    const tip = [channel.name];
    if (current) tip.push(`${t('epg.now')}: ${current.title} (${span(current.start, current.stop)})`);
    if (next) tip.push(`${t('epg.next')}: ${next.title} (${span(next.start, next.stop)})`);
    play.title = tip.join('\n');
  };

  const refreshRows = () => {
    document.querySelectorAll<HTMLElement>('#viewport .nk-channel-row[data-id]').forEach((row) => {
      const c = host.channel(Number(row.dataset.id));
      if (c) renderRowProgramme(row, c);
    });
    const ctx = host.playback.ctx;
    if (!catchup.state && ctx?.isLive && ctx.started) paintHeaderProgramme(host.channel(ctx.streamId));
    host.programmesChanged?.();
  };

  const paintHeaderProgramme = (c: LiveChannelRow | null) => {
    const sub = $('now-sub');
    const current = $('current');
    if (!sub || !current || current.getAttribute('data-state') !== 'playing') return;
    const p = headerProgramme(c);
    current.querySelector('.nk-now__bar')?.remove();
    if (!p) return;
    const category = sub.getAttribute('data-category') ?? sub.textContent ?? '';
    sub.setAttribute('data-category', category);
    sub.textContent = [p.line, category].filter(Boolean).join(' · ');
    const bar = document.createElement('span');
    bar.className = 'nk-now__bar';
    bar.setAttribute('aria-hidden', 'true');
    const fill = document.createElement('span');
    fill.style.width = `${p.share}%`;
    bar.appendChild(fill);
    sub.after(bar);
  };

  const loadGuide = () => {
    const creds = host.creds();
    const id = host.playlistId();
    if (!creds || !id) return;
    void loadEpg(id, creds)
      .then((data) => {
        markGuideFound(!!data && data.programmes.size > 0);
        refreshRows();
      })
      .catch(() => {});
  };

  // The chip shows for a while after activity on the page.
  for (const name of ['pointermove', 'pointerdown', 'wheel', 'keydown']) {
    document.addEventListener(name, () => catchup.noteActivity(), { passive: true });
  }
  $('now-back-live')?.addEventListener('click', () => {
    const id = catchup.state?.channelId ?? host.currentId();
    catchup.backToLive(id !== null ? host.channel(id) : null);
  });
  guide.bind();
  setInterval(refreshRows, LABEL_REFRESH_MS);
  document.addEventListener('nk:epg-now', refreshRows);
  const forThisPlaylist = (e: Event) => String((e as CustomEvent<{ playlistId?: string }>).detail?.playlistId) === host.playlistId();
  document.addEventListener(EPG_LOADED_EVENT, (e) => {
    if (!forThisPlaylist(e)) return;
    refreshRows();
    if (guide.sideId !== null) guide.load(guide.sideId);
  });
  document.addEventListener(EPG_OFFSET_CHANGED_EVENT, (e) => {
    if (forThisPlaylist(e)) loadGuide();
  });
  document.addEventListener('nk:channel-epg-changed', (e) => {
    if (!forThisPlaylist(e)) return;
    loadGuide();
    const side = guide.sideId !== null ? host.channel(guide.sideId) : null;
    if (side?.url) guide.load(side.id);
  });
  // The header's programme line once the live channel plays.
  const observer = new MutationObserver(() => {
    const ctx = host.playback.ctx;
    if (!catchup.state && ctx?.isLive && $('current')?.getAttribute('data-state') === 'playing') {
      $('now-sub')?.removeAttribute('data-category');
      paintHeaderProgramme(host.channel(ctx.streamId));
    }
  });
  const current = $('current');
  if (current) observer.observe(current, { attributes: true, attributeFilter: ['data-state'] });

  return {
    catchup,
    guide,
    headerProgramme,
    programmeOnAir: (channel) => (guide.liveNowNext(channel) as NowNext).current?.title || null,
    renderRowProgramme,
    loadGuide,
    onTune(channel) {
      catchup.leave();
      $('now-back-live')?.setAttribute('hidden', '');
      const player = host.playback.player;
      if (player) catchup.bindPauseResume(player.getMediaElement());
      if (guide.sideId !== channel.id || !guide.entries.length) guide.load(channel.id);
      else guide.markPlaying();
    },
    startFromDeepLink(channel, params) {
      const linked = linkedReplay(params, channel, Date.now());
      if (!linked) return false;
      const req: CatchupRequest = { ...linked, kind: 'programme' };
      void catchup.startCatchup(channel, req);
      return true;
    },
  };
}
