/**
 * The shell's part of the inline script in every page head, and the hub's pre-paint mark.
 *
 * Both run synchronously while the document is parsed, before any module has loaded, so
 * that the first paint already has the right size, platform look, performance mode, safe
 * area and first-run state. They must stay self-contained (no imports, no outer names):
 * the pages inline their source text. Every storage and bridge access is guarded on its
 * own, so one refusal only skips what it touches.
 */
import { headLocaleStep } from '../i18n/index';
import { HEAD_LAUNCH_CHIME_SCRIPT } from './sounds-head';

export function headShellStep(): void {
  var root = document.documentElement;
  var w = window as unknown as Record<string, unknown>;
  var local: Storage | null = null;
  var session: Storage | null = null;
  try {
    local = window.localStorage;
  } catch (e) {
    local = null;
  }
  try {
    session = window.sessionStorage;
  } catch (e) {
    session = null;
  }

  function get(store: Storage | null, key: string): string | null {
    try {
      return store ? store.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }
  function put(store: Storage | null, key: string, value: string): void {
    try {
      if (store) store.setItem(key, value);
    } catch (e) {
      // A refused write only loses the remembered default; the mark below still applies.
    }
  }
  // Number() would read "" and " " as 0; an empty stored text means "not set".
  function num(text: string | null): number {
    if (text === null || text.trim() === '') return NaN;
    return Number(text);
  }
  function hostSaysTv(): boolean {
    try {
      var info = w.AndroidDeviceInfo as { isTv?: () => unknown } | undefined;
      return !!(info && typeof info.isTv === 'function' && info.isTv() === true);
    } catch (e) {
      return false;
    }
  }

  // 1. The splash shows only on the first page of a run.
  if (get(session, 'nk_splash_done') === '1') root.setAttribute('data-splash-done', '');

  // 2. Subtitle comfort settings.
  var subs = [
    ['nk_sub_size', 'data-sub-size'],
    ['nk_sub_bg', 'data-sub-bg'],
    ['nk_sub_pos', 'data-sub-pos'],
  ];
  for (var i = 0; i < subs.length; i++) {
    var sub = get(local, subs[i][0]);
    if (sub) root.setAttribute(subs[i][1], sub);
  }

  // 3. Font scale.
  var rawScale = get(local, 'nk_font_scale');
  var scale = num(rawScale === null ? '1' : rawScale);
  if (!isFinite(scale) || scale < 0.75 || scale > 2) scale = 1;
  root.style.setProperty('--nk-font-scale', String(scale));

  // 4. Host family and the desktop shell.
  var ua = '';
  try {
    ua = String(navigator.userAgent || '').toLowerCase();
  } catch (e) {
    ua = '';
  }
  var touchPoints = 0;
  try {
    touchPoints = Number(navigator.maxTouchPoints) || 0;
  } catch (e) {
    touchPoints = 0;
  }
  var isAndroid = ua.indexOf('android') >= 0;
  var isIos =
    !isAndroid &&
    (ua.indexOf('iphone') >= 0 ||
      ua.indexOf('ipad') >= 0 ||
      ua.indexOf('ipod') >= 0 ||
      (ua.indexOf('macintosh') >= 0 && touchPoints > 1));
  if (isAndroid) root.setAttribute('data-platform', 'android');
  else if (isIos) root.setAttribute('data-platform', 'ios');
  else {
    var bridge = w.__NK_BRIDGE__ as { invoke?: unknown } | undefined;
    if (bridge && typeof bridge.invoke === 'function') {
      root.setAttribute('data-desktop-shell', '1');
      if (ua.indexOf('linux') >= 0) {
        root.setAttribute('data-platform', 'linux');
        // WebKitGTK brings the whole program down on a view transition while compositing is
        // off (a common setting on Linux graphics stacks): the client router then uses its
        // animated fallback instead.
        try {
          for (var o: object | null = document; o; o = Object.getPrototypeOf(o)) {
            if (Object.prototype.hasOwnProperty.call(o, 'startViewTransition')) {
              delete (o as Record<string, unknown>).startViewTransition;
            }
          }
        } catch (e) {
          // A locked-down prototype keeps the native transitions.
        }
      }
    }
  }

  // 5. Channel list width.
  var width = num(get(local, 'nk_channels_w'));
  if (isFinite(width) && width >= 18 && width <= 60) root.style.setProperty('--nk-channels-w', width + 'rem');

  // 6. Television-class device.
  var tvHost = hostSaysTv();
  var isTv = tvHost;
  if (!isTv) {
    var tokens = [' tv ', 'smart-tv', 'smarttv', 'googletv', 'appletv', 'hbbtv', 'netcast', 'nettv', 'aft', 'crkey', 'philipstv', 'bravia'];
    for (var k = 0; k < tokens.length && !isTv; k++) if (ua.indexOf(tokens[k]) >= 0) isTv = true;
  }
  if (isTv) root.setAttribute('data-tv', '');

  // 7. Performance mode, seeded once on weak devices; the user's later choice stands.
  if (get(local, 'nk_perf_mode') === null) {
    var memory = 8;
    try {
      var reported = Number((navigator as unknown as { deviceMemory?: unknown }).deviceMemory);
      if (isFinite(reported) && reported > 0) memory = reported;
    } catch (e) {
      memory = 8;
    }
    if (isTv || memory <= 2) {
      put(local, 'nk_perf_mode', '1');
      put(local, 'nk_perf_mode_auto', '1');
    }
  }
  if (get(local, 'nk_perf_mode') === '1') root.setAttribute('data-perf-mode', 'on');

  // 8. No guide has ever loaded.
  if (get(local, 'nk_epg_has_data') !== '1') root.setAttribute('data-epg-empty', '');

  // 9. Kids profile. A profile switch reloads the page, so this is always current.
  var active = get(local, 'nk_active_profile') || 'main';
  try {
    var stored = JSON.parse(get(local, 'nk_profiles') || 'null');
    var list = stored && typeof stored === 'object' ? stored.profiles : null;
    if (Array.isArray(list)) {
      for (var p = 0; p < list.length; p++) {
        var prof = list[p];
        if (prof && prof.id === active && prof.isKids === true) {
          root.setAttribute('data-kids-profile', '');
          break;
        }
      }
    }
  } catch (e) {
    // Unparsable profiles: no kids mark.
  }

  // 10. Television safe area.
  var rawInset = get(local, 'nk_tv_overscan');
  var inset = num(rawInset);
  if (!isFinite(inset) || inset < 0 || inset > 8) {
    if (rawInset === null && tvHost) {
      inset = 4;
      put(local, 'nk_tv_overscan', '4');
      put(local, 'nk_tv_overscan_auto', '1');
    } else inset = 0;
  }
  if (inset > 0) {
    root.style.setProperty('--nk-tv-overscan', String(inset));
    root.setAttribute('data-tv-overscan', '');
  }

  // The interface has one dark look.
  root.style.colorScheme = 'dark';
}

/** Marks the hub as a first run before its body paints, when no account entry exists. */
export function hubPrepaintStep(): void {
  var first = true;
  try {
    var parsed = JSON.parse(window.localStorage.getItem('nk_playlists') || 'null');
    var entries = parsed && typeof parsed === 'object' ? parsed.entries : null;
    first = !(Array.isArray(entries) && entries.length > 0);
  } catch (e) {
    first = true;
  }
  if (first) document.documentElement.setAttribute('data-first-run', 'true');
}

/**
 * The whole head script: the shell's marks first, then the language (which may translate),
 * then the launch chime, which starts with the splash.
 */
export const HEAD_PAGE_SCRIPT =
  `try{(${headShellStep.toString()})();}catch(e){}` +
  `try{(${headLocaleStep.toString()})();}catch(e){}` +
  HEAD_LAUNCH_CHIME_SCRIPT;

export const HUB_PREPAINT_SCRIPT = `try{(${hubPrepaintStep.toString()})();}catch(e){}`;
