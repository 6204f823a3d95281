/**
 * The two small helpers hand-built screens use to make and find their elements. Outside
 * text goes in only as text (`textContent`), never as markup.
 */

/**
 * A new element with its class and text; attributes, when given instead of a class, are set
 * as they are (a "class" among them too).
 */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  classOrAttrs?: string | Record<string, string>,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (typeof classOrAttrs === 'string') {
    if (classOrAttrs) node.className = classOrAttrs;
  } else if (classOrAttrs) {
    for (const [k, v] of Object.entries(classOrAttrs)) node.setAttribute(k, v);
  }
  if (text !== undefined) node.textContent = text;
  return node;
}

/** The page's element of that id, typed as the caller expects it. */
export function $<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}
