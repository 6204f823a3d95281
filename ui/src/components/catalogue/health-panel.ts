/**
 * The health panel shown in a box of a page that is not a Svelte view (the settings' connection
 * check): one panel per box, read again when shown again for the same account, so a
 * diagnostic's result stays.
 */
import { mount, unmount } from 'svelte';
import type { PlaylistEntry } from '../../lib/catalogue/index';
import HealthPanel from './HealthPanel.svelte';

type Panel = ReturnType<typeof mount<{ entry: PlaylistEntry }, { reread(): void }>>;
const shown = new WeakMap<HTMLElement, { id: string; panel: Panel }>();

export function showHealthPanel(host: HTMLElement | null | undefined, entry: PlaylistEntry): void {
  if (!host) return;
  const was = shown.get(host);
  // A box whose text was written over since holds the panel no more.
  if (was && was.id === entry._id && host.querySelector('.nk-health')) {
    was.panel.reread();
    return;
  }
  if (was) void unmount(was.panel);
  host.replaceChildren();
  shown.set(host, { id: entry._id, panel: mount(HealthPanel, { target: host, props: { entry } }) as Panel });
}
