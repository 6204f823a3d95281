/**
 * Where the webview draws the subtitle manager's cues while shaka-player's controls show.
 * A cue sits near the bottom of the picture, where the control bar then lies, and grows
 * upwards with its lines towards the big centre button. While the controls show, the cues'
 * bottom is lifted above the bar, and their font is kept small enough for two lines to fit
 * between that bottom and the centre button; once the controls go, both come back.
 */

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface ControlsView {
  /** Where the picture is drawn (the cues are placed in percent of its height). */
  picture: Box;
  /** The control bar, while the controls show. */
  bar: Box | null;
  /** The big centre buttons together, while they show. */
  centre: Box | null;
}

export interface CuePlacement {
  /** The highest line for the cues' bottom, in percent of the picture's height, or null. */
  limit: number | null;
  /** The largest font size of a cue, in pixels, or null. */
  maxFontPx: number | null;
}

/** Room kept between a cue and the controls, in pixels. */
export const CUE_CLEARANCE_PX = 8;
// The height of a two-line cue in units of its font size: the lines (line height 1.35) and
// the box the webview draws around them.
const TWO_LINES_EM = 3.1;
// Below this the text is no longer read; the cue then keeps this size.
const SMALLEST_FONT_PX = 11;

/** The placement for the cues whose bottom is usually on the line `usual` (percent). */
export function cuePlacement(view: ControlsView, usual: number): CuePlacement {
  const { picture, bar, centre } = view;
  const height = picture.bottom - picture.top;
  if (!bar || !(height > 0)) return { limit: null, maxFontPx: null };
  const bottom = Math.min(picture.top + (usual / 100) * height, bar.top - CUE_CLEARANCE_PX);
  const limit = Math.round(((bottom - picture.top) / height) * 1000) / 10;
  if (!centre || centre.bottom >= bottom) return { limit, maxFontPx: null };
  const room = bottom - (centre.bottom + CUE_CLEARANCE_PX);
  return { limit, maxFontPx: Math.max(SMALLEST_FONT_PX, Math.floor(room / TWO_LINES_EM)) };
}

/** The part of the element the picture fills, by its object-fit (WebKit places cues in it). */
export function pictureBox(video: HTMLVideoElement): Box {
  const r = video.getBoundingClientRect();
  const box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  const fit = getComputedStyle(video).objectFit;
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (!(w > 0 && h > 0 && r.width > 0 && r.height > 0) || fit === 'fill') return box;
  const scale = fit === 'cover' ? Math.max(r.width / w, r.height / h) : Math.min(r.width / w, r.height / h);
  const pw = w * scale;
  const ph = h * scale;
  return { left: r.left + (r.width - pw) / 2, top: r.top + (r.height - ph) / 2, right: r.left + (r.width + pw) / 2, bottom: r.top + (r.height + ph) / 2 };
}

/** The CSS property on the player container that caps the cues' font size. */
export const CUE_FONT_CAP_PROPERTY = '--nk-cue-max';

const shown = (el: Element) => {
  const s = getComputedStyle(el);
  return s.display !== 'none' && s.visibility !== 'hidden' && el.getClientRects().length > 0;
};

const union = (boxes: Box[]): Box | null =>
  boxes.length
    ? boxes.reduce((a, b) => ({ left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom) }))
    : null;

/** What the viewer sees of shaka-player's controls over `container` now. */
export function controlsView(container: HTMLElement, video: HTMLVideoElement): ControlsView {
  const controls = container.querySelector('.shaka-controls-container');
  const up = controls?.getAttribute('shown') === 'true';
  const box = (el: Element): Box => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const bar = up ? container.querySelector('.shaka-bottom-controls') : null;
  const centre = up ? [...container.querySelectorAll('.shaka-big-buttons-container button')].filter(shown).map(box) : [];
  return { picture: pictureBox(video), bar: bar && shown(bar) ? box(bar) : null, centre: union(centre) };
}

/**
 * Keeps the cues clear of the controls over `container` while the controls come and go
 * and the player changes size; returns the undo.
 */
export function bindCuePlacement(
  container: HTMLElement,
  video: HTMLVideoElement,
  usual: () => number,
  lift: (limit: number | null) => void,
): () => void {
  let last = '';
  const update = () => {
    const p = cuePlacement(controlsView(container, video), usual());
    const key = `${p.limit}|${p.maxFontPx}`;
    if (key === last) return;
    last = key;
    if (p.maxFontPx === null) container.style.removeProperty(CUE_FONT_CAP_PROPERTY);
    else container.style.setProperty(CUE_FONT_CAP_PROPERTY, `${p.maxFontPx}px`);
    lift(p.limit);
  };
  // shaka-player marks its controls "shown" as they come and go.
  const watch = new MutationObserver(update);
  watch.observe(container, { attributes: true, attributeFilter: ['shown'], subtree: true });
  const sized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
  sized?.observe(container);
  video.addEventListener('loadedmetadata', update);
  video.addEventListener('resize', update);
  update();
  return () => {
    watch.disconnect();
    sized?.disconnect();
    video.removeEventListener('loadedmetadata', update);
    video.removeEventListener('resize', update);
    container.style.removeProperty(CUE_FONT_CAP_PROPERTY);
  };
}
