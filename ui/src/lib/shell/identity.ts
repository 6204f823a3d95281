/**
 * The program's configured identity, read from the application configuration when the
 * interface is built: every place the shell names the product or its version takes it
 * from here, so a renamed build needs no edit of the pages.
 */
import { PRODUCT_NAME } from '../base/index';

export { APP_VERSION, PRODUCT_NAME } from '../base/index';

/**
 * The brand mark's two parts: the name's last word carries the accent, the words before it lead;
 * a one-word name is all lead.
 */
export function brandParts(name: string = PRODUCT_NAME): { lead: string; accent: string } {
  const trimmed = name.trim();
  const at = trimmed.lastIndexOf(' ');
  return at > 0 ? { lead: trimmed.slice(0, at), accent: trimmed.slice(at + 1) } : { lead: trimmed, accent: '' };
}

/** The document title of a page: its own title before the product name, or the name alone. */
export function documentTitle(title?: string, name: string = PRODUCT_NAME): string {
  return title ? `${title} | ${name}` : name;
}

/** The version badge's text. */
export function versionText(v: string, name: string = PRODUCT_NAME): string {
  return `${name} v${v}`;
}
