/**
 * The language step of the inline script in every page head.
 *
 * It runs synchronously while the head is parsed, before any module has loaded, so that a
 * device whose language is Arabic does not paint English left-to-right on every cold start.
 * The function must stay self-contained (no imports, no outer names): the page head inlines
 * its source text through `HEAD_LOCALE_SCRIPT`.
 */
export function headLocaleStep(): void {
  var KNOWN_LOCALES = ['en', 'fr', 'ar'];
  var RTL_LOCALES = ['ar'];
  var SELECTOR = '[data-i18n],[data-i18n-html],[data-i18n-attr]';
  var doc = document;
  var root = doc.documentElement;
  var storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch (e) {
    storage = null;
  }

  function read(key: string): string | null {
    try {
      return storage ? storage.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  var code: string | null = null;
  var stored = read('nk_locale');
  if (stored !== null && KNOWN_LOCALES.indexOf(stored) >= 0) {
    code = stored;
  } else {
    var nav = typeof navigator !== 'undefined' ? navigator : null;
    var prefs: string[] = [];
    if (nav) {
      if (nav.languages && nav.languages.length > 0) prefs = Array.prototype.slice.call(nav.languages);
      else prefs = [nav.language || ''];
    }
    for (var i = 0; i < prefs.length && code === null; i++) {
      var tag = String(prefs[i] || '').toLowerCase();
      if (KNOWN_LOCALES.indexOf(tag) >= 0) code = tag;
      else {
        var primary = tag.split('-')[0];
        if (KNOWN_LOCALES.indexOf(primary) >= 0) code = primary;
      }
    }
  }
  if (code === null) return;

  root.setAttribute('lang', code);
  root.setAttribute('dir', RTL_LOCALES.indexOf(code) >= 0 ? 'rtl' : 'ltr');
  if (code === 'en') return;

  var raw = read('nk_locale_messages_v3');
  var oldKeys = ['nk_locale_messages_v1', 'nk_locale_messages_v2'];
  for (var j = 0; j < oldKeys.length; j++) {
    try {
      if (storage) storage.removeItem(oldKeys[j]);
    } catch (e) {
      // Each stale cache is removed on its own; one refusal does not stop the other.
    }
  }
  if (raw === null) return;
  var record: { code?: unknown; messages?: unknown } | null;
  try {
    record = JSON.parse(raw);
  } catch (e) {
    return;
  }
  if (!record || record.code !== code || !record.messages || typeof record.messages !== 'object') return;
  var messages = record.messages as Record<string, unknown>;

  // Only the cached messages count: a key the cache lacks keeps the markup as written.
  function msg(key: string): string | null {
    if (!Object.prototype.hasOwnProperty.call(messages, key)) return null;
    var v = messages[key];
    return typeof v === 'string' ? v : null;
  }

  function translate(el: Element): void {
    var k = el.getAttribute('data-i18n');
    var m: string | null;
    if (k) {
      m = msg(k);
      if (m !== null) el.textContent = m;
    }
    k = el.getAttribute('data-i18n-html');
    if (k) {
      m = msg(k);
      if (m !== null) el.innerHTML = m;
    }
    var spec = el.getAttribute('data-i18n-attr');
    if (spec) {
      var pairs = spec.split(';');
      for (var p = 0; p < pairs.length; p++) {
        var pieces = pairs[p].split(':');
        var name = (pieces[0] || '').trim();
        var key = (pieces[1] || '').trim();
        if (!name || !key) continue;
        m = msg(key);
        if (m !== null) el.setAttribute(name, m);
      }
    }
  }

  function handle(records: MutationRecord[]): void {
    for (var r = 0; r < records.length; r++) {
      var added = records[r].addedNodes;
      for (var n = 0; n < added.length; n++) {
        var node = added[n];
        if (node.nodeType !== 1) continue;
        var el = node as Element;
        if (el.matches(SELECTOR)) translate(el);
        var inner = el.querySelectorAll(SELECTOR);
        for (var q = 0; q < inner.length; q++) translate(inner[q]);
      }
    }
  }

  var observer = new MutationObserver(handle);
  observer.observe(root, { childList: true, subtree: true });
  doc.addEventListener(
    'DOMContentLoaded',
    function () {
      // Records still queued at this point belong to the last parsed elements.
      handle(observer.takeRecords());
      observer.disconnect();
    },
    { once: true },
  );
}

export const HEAD_LOCALE_SCRIPT = `try{(${headLocaleStep.toString()})();}catch(e){}`;
