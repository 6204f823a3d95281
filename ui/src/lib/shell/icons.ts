/**
 * The inline icons of the shell, drawn with the Tabler icon set's path data. The path data
 * are read from the package's SVG files at build time; `svgIcon` only ever wraps this
 * trusted markup and must never be handed outside text; `iconShapes` gives the same drawing
 * to views that build elements.
 */
import alertTriangle from '@tabler/icons/outline/alert-triangle.svg?raw';
import arrowUp from '@tabler/icons/outline/arrow-up.svg?raw';
import aspectRatio from '@tabler/icons/outline/aspect-ratio.svg?raw';
import check from '@tabler/icons/outline/check.svg?raw';
import clockEdit from '@tabler/icons/outline/clock-edit.svg?raw';
import infoCircle from '@tabler/icons/outline/info-circle.svg?raw';
import lock from '@tabler/icons/outline/lock.svg?raw';
import pencil from '@tabler/icons/outline/pencil.svg?raw';
import search from '@tabler/icons/outline/search.svg?raw';
import trash from '@tabler/icons/outline/trash.svg?raw';
import x from '@tabler/icons/outline/x.svg?raw';

const SHAPE = /<(?:path|circle|rect|line|polyline|polygon|ellipse)\b[^>]*\/>/g;

/** The drawing elements of a Tabler SVG file, without its transparent bounding-box path. */
export function tablerPaths(svg: string): string {
  return (svg.match(SHAPE) ?? [])
    .filter((el) => !/stroke="none"/.test(el))
    .map((el) => el.replace(/\s+/g, ' ').replace(/\s*\/>$/, '/>'))
    .join('');
}

export const ICONS = Object.freeze({
  x: tablerPaths(x),
  check: tablerPaths(check),
  pencil: tablerPaths(pencil),
  trash: tablerPaths(trash),
  infoCircle: tablerPaths(infoCircle),
  alertTriangle: tablerPaths(alertTriangle),
  aspectRatio: tablerPaths(aspectRatio),
  clockEdit: tablerPaths(clockEdit),
  arrowUp: tablerPaths(arrowUp),
  search: tablerPaths(search),
  lock: tablerPaths(lock),
});

export type IconName = keyof typeof ICONS;

export function svgIcon(paths: string): string {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" ' +
    'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    `stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`
  );
}

export function icon(name: IconName): string {
  return svgIcon(ICONS[name]);
}

export interface IconShape {
  tag: string;
  attrs: Record<string, string>;
}

/** An icon's drawing elements as tags and attributes, for views that build elements, not markup. */
export function iconShapes(name: IconName): IconShape[] {
  return (ICONS[name].match(/<[a-z]+\b[^>]*\/>/g) ?? []).map((el) => ({
    tag: /^<([a-z]+)/.exec(el)![1],
    attrs: Object.fromEntries([...el.matchAll(/([a-z-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]])),
  }));
}
