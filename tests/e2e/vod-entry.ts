// The page module of the VOD check: the player and the VOD client in one bundle.
export * from '../../ui/src/lib/player/index';
export * from '../../ui/src/lib/vod/index';

import { mountEmbeddedPlayer } from '../../ui/src/lib/player/index';

/** The embedded player in a box at the window's top left, muted; its handle and element. */
export async function mountTestPlayer() {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:480px;height:270px;z-index:99999;background:#000';
  document.body.appendChild(box);
  const placeholder = document.createElement('video');
  box.appendChild(placeholder);
  const handle = (await mountEmbeddedPlayer(placeholder, { autoplay: true })).handle;
  const video = handle.getMediaElement();
  video.muted = true;
  return { box, handle, video };
}
