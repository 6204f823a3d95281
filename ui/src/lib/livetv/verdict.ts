/**
 * Why a live channel would not start, from what the player learnt of it: the audio families
 * the local transcoder rescues, HEVC by codec string and by channel name, the media-source
 * probes, and `classifyStartFailure`, which the screen's recovery turns into an action.
 */
import { canDecodeHevc, hevcCodecOf, isHevcCodec, mediaSourceTypeTest } from '../base/index';

export { canDecodeHevc, hevcCodecOf, isHevcCodec };

export type LiveAudioFamily = 'ac3' | 'eac3' | 'mp2' | 'dts';

export interface StartFailureVerdict {
  kind: 'audio' | 'hevc' | 'codec' | 'unknown';
  codec: string | null;
}

export interface StartFailureInput {
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
  /** The channel name suggests HEVC. */
  nameHint: boolean;
  /** The device decodes HEVC. */
  deviceHevc: boolean;
}

/** hevc, hvec, h265 (h.265, h 265) or x265 (x.265) as a whole word. */
export function isHevcNameHint(name: string | null | undefined): boolean {
  return /(?<![\p{L}\p{N}_])(?:hevc|hvec|h\.? ?265|x\.?265)(?![\p{L}\p{N}_])/iu.test(name ?? '');
}

const FAMILIES: Record<string, LiveAudioFamily> = {
  'ec-3': 'eac3',
  eac3: 'eac3',
  'mp4a.a6': 'eac3',
  'ac-3': 'ac3',
  ac3: 'ac3',
  'mp4a.a5': 'ac3',
  mp2: 'mp2',
  mp2a: 'mp2',
  dts: 'dts',
};

export function liveAudioFamily(codec: string | null | undefined): LiveAudioFamily | null {
  const c = (codec ?? '').trim().toLowerCase();
  return c && Object.prototype.hasOwnProperty.call(FAMILIES, c) ? FAMILIES[c] : null;
}

export function isLiveAudioFamily(codec: string | null | undefined): boolean {
  return liveAudioFamily(codec) !== null;
}

const FAMILY_LABELS: Record<LiveAudioFamily, string> = {
  ac3: 'Dolby Digital (AC-3)',
  eac3: 'Dolby Digital Plus (E-AC-3)',
  mp2: 'MPEG audio (MP2)',
  dts: 'DTS',
};

export function liveAudioFamilyLabel(codec: string | null | undefined): string {
  const family = liveAudioFamily(codec);
  if (family) return FAMILY_LABELS[family];
  const c = (codec ?? '').trim();
  return c || '?';
}

export function isMseVideoCodecSupported(codec: string | null | undefined): boolean {
  const c = (codec ?? '').trim();
  if (!c) return false;
  try {
    const test = mediaSourceTypeTest();
    return test ? test(`video/mp4; codecs="${c}"`) === true : false;
  } catch {
    return false;
  }
}

/**
 * The audio codec of a type the media source refused, as its error names it
 * ("... addSourceBuffer ... ('audio/mp4;codecs=ac-3') is unsupported"): the player learns
 * a stream's codecs only after both of its tracks were set up, so a refused audio track
 * leaves it without one.
 */
export function refusedAudioCodec(detail: string | null | undefined): string | null {
  const m = /audio\/[\w.+-]+\s*;\s*codecs\s*=\s*["']?([^"'\s;,)]+)/i.exec(detail ?? '');
  return m ? m[1] : null;
}

const CODEC_ERROR = /codec|decode|format.?unsupported|incompatible|drm|decrypt|eme|clearkey|license/i;

export function classifyStartFailure(input: StartFailureInput): StartFailureVerdict {
  const video = (input.videoCodec ?? '').trim() || null;
  const detail = input.errorDetail ?? '';
  const lower = detail.toLowerCase();
  const codecError = CODEC_ERROR.test(detail);
  const sourceBufferLimit = lower.includes('limit of sourcebuffer');
  const sourceBufferError = lower.includes('addsourcebuffer') || sourceBufferLimit;
  const fixableAudio = isLiveAudioFamily(input.audioCodec);
  const hevcVideo = video !== null && isHevcCodec(video);
  const videoPlayable = hevcVideo ? input.deviceHevc : isMseVideoCodecSupported(video);
  const nameSaysHevc = input.nameHint && !input.deviceHevc && video === null;
  const audio: StartFailureVerdict = { kind: 'audio', codec: input.audioCodec ?? null };

  if (videoPlayable && (fixableAudio || sourceBufferError)) return audio;
  if (hevcVideo) {
    return !input.deviceHevc || codecError ? { kind: 'hevc', codec: video } : { kind: 'unknown', codec: video };
  }
  if (codecError || sourceBufferError) {
    if (sourceBufferLimit) return audio;
    if (nameSaysHevc) return { kind: 'hevc', codec: null };
    if (fixableAudio) return audio;
    if (video !== null && isMseVideoCodecSupported(video)) return { kind: 'unknown', codec: video };
    return { kind: 'codec', codec: video };
  }
  if (nameSaysHevc) return { kind: 'hevc', codec: null };
  if (fixableAudio) return audio;
  return { kind: 'unknown', codec: video };
}

/** Most of the picture is being dropped: the decoder never latched onto the stream. */
export function mostFramesDropped(totalFrames: unknown, droppedFrames: unknown): boolean {
  if (typeof totalFrames !== 'number' || typeof droppedFrames !== 'number') return false;
  if (!Number.isFinite(totalFrames) || !Number.isFinite(droppedFrames)) return false;
  if (totalFrames < 50 || droppedFrames < 0) return false;
  return droppedFrames / totalFrames >= 0.9;
}

export type DecodeRecovery = 'native-retune' | 'proxy' | 'panel';

export function chooseDecodeRecovery(isMacOSNativeHls: boolean, relatchAttempts: number, proxyUsable: boolean): DecodeRecovery {
  if (isMacOSNativeHls) return relatchAttempts < 2 ? 'native-retune' : 'panel';
  return proxyUsable ? 'proxy' : 'panel';
}
