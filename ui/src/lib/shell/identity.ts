/**
 * The shell's words for the program's configured identity (base/version.ts): the brand mark,
 * the document titles and the version badge, so a renamed build needs no edit of the pages.
 */
import { PRODUCT_NAME } from '../base/index';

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
