/** Live TV, programme guide and player: the face that the page shell uses. */

export interface LiveTvShellServices {
  /** Television focus handling for the full-screen player. */
  initTvFullscreenFocus(): Promise<void>;
  /** Sends the releases of signed play addresses that a page left before sending them. */
  flushPlayReleases(): Promise<void>;
}
