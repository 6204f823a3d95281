/**
 * The live screen's picture scale: the channel's own mode, else the default setting,
 * applied at every tune and whenever either changes; the display-mode dialog of the more
 * menu stores a choice for the channel, or for every channel as the new default.
 */
import { t } from '../i18n/index';
import { clearItemVideoScales, itemVideoScale, setItemVideoScale } from '../operator/index';
import { createVideoScaler, openVideoScaleDialog, videoScaleLabelKey, type VideoScaler } from '../player/index';
import { getVideoScale, setDefaultVideoScale, type VideoScaleMode } from '../shell/index';
import type { ToastRequest } from './context';

const CYCLE: Partial<Record<VideoScaleMode, VideoScaleMode>> = { fit: 'zoom', zoom: 'fill', fill: 'fit' };

export interface LiveScaleDeps {
  container(): HTMLElement | null;
  playlistId(): string;
  /** The channel being played, or null. */
  currentId(): number | null;
  toast(request: ToastRequest): void;
  /** The dialog; replaceable for tests. */
  openDialog?: typeof openVideoScaleDialog;
}

export class LiveScale {
  private readonly scaler: VideoScaler;
  private readonly undo: (() => void)[] = [];

  constructor(private readonly deps: LiveScaleDeps) {
    this.scaler = createVideoScaler(deps.container);
    const on = (name: string, fn: (e: Event) => void) => {
      document.addEventListener(name, fn);
      this.undo.push(() => document.removeEventListener(name, fn));
    };
    on('nk:video-scale-changed', () => this.apply());
    on('nk:channel-video-scale-changed', (e) => {
      const d = (e as CustomEvent<{ playlistId?: unknown; kind?: unknown; itemId?: unknown }>).detail ?? {};
      if (String(d.playlistId) !== this.deps.playlistId() || d.kind !== 'live') return;
      const current = this.deps.currentId();
      if (d.itemId === null || d.itemId === undefined || Number(d.itemId) === current) this.apply();
    });
  }

  /** The mode the current channel plays in. */
  mode(): VideoScaleMode {
    const id = this.deps.currentId();
    const own = id === null ? null : (itemVideoScale(this.deps.playlistId(), 'live', id) as VideoScaleMode | null);
    return own ?? getVideoScale();
  }

  apply(): void {
    this.scaler.apply(this.mode());
  }

  /** The player's scale button: fit, zoom, fill and round again, kept for the channel; answers the new mode's label. */
  cycle(): string | void {
    const id = this.deps.currentId();
    if (id === null) return;
    const mode = this.mode();
    const next = CYCLE[mode] ?? 'fit';
    setItemVideoScale(this.deps.playlistId(), 'live', id, next);
    this.apply();
    return t(videoScaleLabelKey(next));
  }

  /** The display-mode dialog for the current channel; previews while open, stores the choice. */
  async choose(): Promise<void> {
    const id = this.deps.currentId();
    if (id === null) return;
    const playlistId = this.deps.playlistId();
    const open = this.deps.openDialog ?? openVideoScaleDialog;
    const choice = await open({ currentMode: this.mode(), onPreview: (m) => this.scaler.apply(m) });
    if (choice?.applyToAll) {
      clearItemVideoScales(playlistId, 'live');
      setDefaultVideoScale(choice.mode);
      this.deps.toast({
        variant: 'default',
        title: 'stream.scale.toastAllChannels',
        titleParams: { mode: t(videoScaleLabelKey(choice.mode)) },
        duration: 2_200,
      });
    } else if (choice) {
      setItemVideoScale(playlistId, 'live', id, choice.mode);
    }
    // A preview left on screen without a choice goes back to the stored mode.
    this.apply();
  }

  dispose(): void {
    for (const u of this.undo.splice(0)) u();
    this.scaler.dispose();
  }
}
