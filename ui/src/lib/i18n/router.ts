/**
 * Language across client-router swaps. The page head's script does not run again on a
 * swap, so the incoming document takes the current root attributes (lang, dir and the
 * head's data flags) and is translated before it is shown.
 */
import { applyI18nDOM } from './runtime';

let installed = false;
let swapped = false;

interface BeforeSwapEvent extends Event {
  newDocument?: Document;
}

export function carryRootAttributes(from: Element, to: Element): void {
  for (const attr of Array.from(from.attributes)) to.setAttribute(attr.name, attr.value);
}

export function installI18nRouterHooks(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('astro:before-swap', (e) => {
    const incoming = (e as BeforeSwapEvent).newDocument;
    if (!incoming) return;
    swapped = true;
    carryRootAttributes(document.documentElement, incoming.documentElement);
    applyI18nDOM(incoming);
  });
  document.addEventListener('astro:page-load', () => {
    // After a swap the page was translated before it was shown; only a first load needs it.
    if (!swapped) applyI18nDOM(document);
    swapped = false;
  });
}
