/**
 * The guide screen joined to the running page: its state over the real catalogue, guide and
 * preferences, the toolbar of the page's markup (day steps, now, refresh, the heading and
 * day texts), the page's events, and the minute that moves the now line.
 */
import { $, EVENTS, on } from '../base/index';
import { getActiveEntry, getCached, hydrate, isLikelyM3USource, isPanelEntry, loadCreds, categoryDisplayName, type LiveChannelRow } from '../catalogue/index';
import { initI18n } from '../i18n/index';
import { FAVORITES_CATEGORY, RECENTS_CATEGORY } from '../library/index';
import { channelEpgId, prefsReady, viewSort } from '../operator/index';
import { logger } from '../shell/index';
import { CATEGORY_CHANGED_EVENT, CATEGORY_PICKER_PREFIX, channelsOfChoice, createGuideCategoryPicker, currentChoice } from './categories';
import { clearEpgCache, epgSourcesFor, loadEpg, type EpgSourceStatus } from './data';
import { fetchLiveChannelsDirect } from './grid';
import { dayLabelText, headingTexts } from './grid-view';
import { GuideScreen, type GuideDeps, type GuideLoadResult, type GuideState } from './guide-screen';
import { resolveEpgChannelId } from './match';

const MINUTE_MS = 60_000;

async function loadWithStatus(playlistId: string, creds: Parameters<typeof loadEpg>[1], force: boolean): Promise<GuideLoadResult> {
  const statuses: EpgSourceStatus[][] = [];
  const off = on(EVENTS.epgSourceStatus, (e) => {
    if (e.detail?.playlistId === playlistId) statuses.push((e.detail.sources ?? []) as EpgSourceStatus[]);
  });
  try {
    const data = await loadEpg(playlistId, creds, { force });
    return { programmes: data ? data.programmes : null, lastStatus: statuses.at(-1) };
  } finally {
    off();
  }
}

export function guideDeps(): GuideDeps {
  return {
    now: () => Date.now(),
    messagesReady: () => initI18n().then(() => {}),
    loadCreds,
    activeEntry: getActiveEntry,
    isPanelEntry,
    prefsReady,
    isM3u: (creds) => isLikelyM3USource(creds.host, creds.user, creds.pass),
    cachedChannels: async (playlistId, kind) => {
      await hydrate(playlistId, kind).catch(() => {});
      return (getCached<LiveChannelRow[]>(playlistId, kind)?.data ?? []) as LiveChannelRow[];
    },
    fetchChannels: fetchLiveChannelsDirect,
    loadEpg: loadWithStatus,
    epgSourceCount: async (creds, playlistId) => (await epgSourcesFor(creds, playlistId)).length,
    clearEpgCache,
    guideIdOf: resolveEpgChannelId,
    isOverridden: (playlistId, channelId) => !!channelEpgId(playlistId, channelId),
    sortOf: (playlistId) => viewSort(playlistId, 'live'),
    picker: (playlistId, channels) => {
      const picker = createGuideCategoryPicker(playlistId, channels);
      return {
        active: () => picker.getActiveCat(),
        keep: (rows, id) => channelsOfChoice(rows, currentChoice(picker, id)),
        rerender: () => picker.rerender(),
        refreshPseudoRows: () => picker.refreshPseudoRows(),
        destroy: () => picker.destroy(),
      };
    },
    categoryNames: { favorites: FAVORITES_CATEGORY, recents: RECENTS_CATEGORY },
    log: logger,
  };
}

// A text the page writes must not be put back to the markup's by a later translation pass.
function writeHeading(el: HTMLElement | null, text: string, key: string | null): void {
  if (!el) return;
  el.textContent = text;
  if (key) el.setAttribute('data-i18n', key);
  else el.removeAttribute('data-i18n');
}

/** The page's markup outside the grid kept to the state: heading, day, mapping button. */
function toolbarFollows(screen: GuideScreen): () => void {
  let last: GuideState | null = null;
  return screen.subscribe((s) => {
    const was = last;
    last = s;
    if (s.headings > 0 && was?.headings !== s.headings) {
      const h = headingTexts(s.activeCategory, { favorites: FAVORITES_CATEGORY, recents: RECENTS_CATEGORY }, categoryDisplayName);
      writeHeading($('epg-title'), h.title, h.keys?.title ?? null);
      writeHeading($(`${CATEGORY_PICKER_PREFIX}-label`), h.label, h.keys?.label ?? null);
    }
    if (was && (was.windowStart !== s.windowStart || was.draws !== s.draws)) {
      const label = $('epg-day-label');
      if (label) label.textContent = dayLabelText(s.windowStart, Date.now());
    }
    if (s.playlistId && was?.playlistId !== s.playlistId) {
      const mapOpen = $('epg-map-open');
      if (mapOpen) mapOpen.hidden = s.panel;
    }
  });
}

export interface GuidePage {
  screen: GuideScreen;
  stop(): void;
}

/**
 * Starts the guide on the page; `scrollToNow` brings the grid's now into view after the
 * toolbar's "now". The page's loads begin at once.
 */
export function openGuidePage(scrollToNow: () => void, deps: GuideDeps = guideDeps()): GuidePage {
  const screen = new GuideScreen(deps);
  const cleanup: (() => void)[] = [toolbarFollows(screen)];
  // The toolbar's buttons are the page's own elements, not its events.
  const listen = (target: EventTarget | null, name: string, fn: (e: Event) => void) => {
    if (!target) return;
    target.addEventListener(name, fn);
    cleanup.push(() => target.removeEventListener(name, fn));
  };

  listen($('epg-prev-day'), 'click', () => screen.shiftDay(-1));
  listen($('epg-next-day'), 'click', () => screen.shiftDay(1));
  listen($('epg-now'), 'click', () => {
    screen.goToNow();
    scrollToNow();
  });
  listen($('epg-refresh'), 'click', () => void screen.refresh());

  const filterChanged = (e: CustomEvent<{ playlistId: unknown } | null>) => screen.channelsFilterChanged(e.detail?.playlistId);
  const listChanged = (e: CustomEvent<{ playlistId: unknown; kind: unknown } | null>) => screen.listChanged(e.detail?.playlistId, e.detail?.kind);
  cleanup.push(
    on(EVENTS.hiddenCategoriesChanged, filterChanged),
    on(EVENTS.allowedCategoriesChanged, filterChanged),
    on(EVENTS.categoryModeChanged, filterChanged),
    on(EVENTS.epgSyncChanged, filterChanged),
    on(EVENTS.channelEpgChanged, filterChanged),
    on(EVENTS.favoritesChanged, listChanged),
    on(EVENTS.recentsChanged, listChanged),
    on(EVENTS.epgOffsetChanged, (e) => screen.offsetChanged(e.detail?.playlistId)),
    on(CATEGORY_CHANGED_EVENT, () => screen.categoryChanged()),
    on(EVENTS.activeChanged, () => screen.activeChanged()),
  );

  const timer = setInterval(() => screen.minute(), MINUTE_MS);
  void screen.load(false);

  return {
    screen,
    stop() {
      clearInterval(timer);
      for (const undo of cleanup.splice(0)) undo();
      screen.destroy();
    },
  };
}
