/**
 * The programme details dialog the guide page and the live screen share. Guide titles and
 * descriptions come from providers: they only ever reach the page as text nodes.
 */
import { fmtDateTime, LOCALE_EVENT, t } from '../i18n/index';
import { registerDialogFocus } from '../shell/index';
import { el } from '../base/index';

export interface ProgrammeDialogInput {
  title: string;
  desc?: string;
  start: number;
  stop: number;
  channelName?: string;
  channelId?: number;
  onWatch?: () => void;
  onWatchFromStart?: () => void;
  onCatchup?: () => void;
}

export const PROGRAMME_DIALOG_ID = 'programme-dialog';

interface Parts {
  dialog: HTMLDialogElement;
  meta: HTMLElement;
  title: HTMLElement;
  time: HTMLElement;
  desc: HTMLElement;
  footer: HTMLElement;
  close: HTMLButtonElement;
  watch: HTMLButtonElement;
  fromStart: HTMLButtonElement;
  catchup: HTMLButtonElement;
}

let parts: Parts | null = null;
let current: ProgrammeDialogInput | null = null;
let localeHooked = false;

function build(): Parts {
  const dialog = el('dialog', { id: PROGRAMME_DIALOG_ID, class: 'nk-dialog nk-programme-dialog', 'aria-labelledby': `${PROGRAMME_DIALOG_ID}-title` });
  const header = el('header', { class: 'nk-dialog__header' });
  const heading = el('div', { class: 'nk-programme-dialog__heading' });
  const meta = el('p', { 'data-role': 'meta', class: 'nk-programme-dialog__meta', dir: 'auto' });
  const title = el('h2', { 'data-role': 'title', id: `${PROGRAMME_DIALOG_ID}-title`, dir: 'auto' });
  const time = el('p', { 'data-role': 'time', class: 'nk-programme-dialog__time' });
  const close = el('button', { type: 'button', class: 'btn btn-ghost', 'data-role': 'close' });
  heading.append(meta, title, time);
  header.append(heading, close);
  const desc = el('div', { 'data-role': 'desc', class: 'nk-programme-dialog__desc', dir: 'auto' });
  const footer = el('footer', { 'data-role': 'footer', class: 'nk-dialog__footer' });
  const watch = el('button', { type: 'button', class: 'btn btn-primary', 'data-action': 'watch' });
  const fromStart = el('button', { type: 'button', class: 'btn', 'data-action': 'watch-from-start' });
  const catchup = el('button', { type: 'button', class: 'btn btn-primary', 'data-action': 'catchup' });
  footer.append(watch, fromStart, catchup);
  dialog.append(header, desc, footer);
  document.body.append(dialog);

  const shut = () => {
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    else {
      dialog.removeAttribute('open');
      dialog.dispatchEvent(new Event('close'));
    }
  };
  close.addEventListener('click', shut);
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) shut();
  });
  dialog.addEventListener('close', () => {
    current = null;
  });
  const act = (pick: (input: ProgrammeDialogInput) => (() => void) | undefined) => () => {
    const input = current;
    const action = input ? pick(input) : undefined;
    shut();
    action?.();
  };
  watch.addEventListener(
    'click',
    act((i) => i.onWatch ?? (i.channelId !== undefined ? () => goLive(i.channelId!) : undefined)),
  );
  fromStart.addEventListener('click', act((i) => i.onWatchFromStart));
  catchup.addEventListener('click', act((i) => i.onCatchup));
  registerDialogFocus(dialog);
  if (!localeHooked) {
    localeHooked = true;
    document.addEventListener(LOCALE_EVENT, () => {
      if (current && parts?.dialog.isConnected) render(parts, current, Date.now());
    });
  }
  return { dialog, meta, title, time, desc, footer, close, watch, fromStart, catchup };
}

function goLive(channelId: number): void {
  location.assign(`/livetv?channel=${encodeURIComponent(String(channelId))}`);
}

export function formatDuration(start: number, stop: number): string {
  const minutes = Math.max(0, Math.round((stop - start) / 60_000));
  if (minutes === 0) return '';
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m}m`;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

function render(p: Parts, input: ProgrammeDialogInput, now: number): void {
  const live = input.start <= now && now < input.stop;
  const upcoming = input.start > now;
  const state = live ? t('programme.live') : upcoming ? t('programme.upcoming') : t('programme.ended');
  const meta = [input.channelName ?? '', state];
  if (!live) meta.push(fmtDateTime(input.start, 'day'));
  p.meta.textContent = meta.filter(Boolean).join(' · ');
  p.title.textContent = input.title || t('programme.untitled');
  const range = [fmtDateTime(input.start, 'time'), fmtDateTime(input.stop, 'time')].join('–');
  const duration = formatDuration(input.start, input.stop);
  p.time.textContent = duration ? `${range} · ${duration}` : range;
  p.close.textContent = t('common.close');

  p.desc.replaceChildren();
  const desc = (input.desc ?? '').trim();
  if (desc) {
    for (const para of desc.split(/(?:\r?\n)+/)) {
      const node = el('p');
      node.textContent = para;
      p.desc.append(node);
    }
  } else {
    const node = el('p', { class: 'nk-muted', style: 'font-style:italic' });
    node.textContent = t('detail.noDescription');
    p.desc.append(node);
  }

  const showWatch = live && (!!input.onWatch || input.channelId !== undefined);
  const showFromStart = live && !!input.onWatchFromStart;
  const showCatchup = !live && !upcoming && !!input.onCatchup;
  p.watch.textContent = t('programme.watchNow');
  p.fromStart.textContent = t('programme.watchFromStart');
  p.catchup.textContent = t('programme.watchCatchup');
  p.watch.hidden = !showWatch;
  p.fromStart.hidden = !showFromStart;
  p.catchup.hidden = !showCatchup;
  p.footer.hidden = !(showWatch || showFromStart || showCatchup);
}

export function openProgrammeDialog(input: ProgrammeDialogInput): void {
  if (!parts || !parts.dialog.isConnected) parts = build();
  const p = parts;
  current = input;
  render(p, input, Date.now());
  if (!p.dialog.open) {
    if (typeof p.dialog.showModal === 'function') {
      try {
        p.dialog.showModal();
      } catch {
        p.dialog.setAttribute('open', '');
      }
    } else p.dialog.setAttribute('open', '');
  }
  requestAnimationFrame(() => {
    const target = [p.watch, p.fromStart, p.catchup].find((b) => !b.hidden) ?? p.close;
    target.focus({ preventScroll: true });
  });
}
