/** Live TV: the channel screen, its player pieces and the radio. */
export { audioTranscodeClient } from './transcode-client';
export type { FfmpegStatus } from './transcode-client';
export { startLiveTvPage } from './page';
