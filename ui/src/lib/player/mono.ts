/**
 * Mono down-mix of the player's sound, for viewers with one ear or one speaker. A media-element
 * source and a gain node sit between the video and the page's shared audio context; the gain
 * node mixes to one channel or passes stereo. Web Audio silences cross-origin media that was not
 * served for it, so the graph is only built for same-origin or MSE ("blob:") sources.
 */
import { getUiAudioContext, keepAudioContextFor, logger, isMonoAudio } from '../shell/index';
import type { PlayerHandle } from './types';

const TAG = '[nk:audio-effects]';
const CROSS_ORIGIN_WARNING =
  `${TAG} mono graph is attached and this source is cross-origin - mono downmix is inactive for it. ` +
  'Turn mono audio off and reopen the player if audio is missing.';

interface MonoGraph {
  source: MediaElementAudioSourceNode;
  gain: GainNode;
}

const graphs = new WeakMap<HTMLMediaElement, MonoGraph>();
const warned = new WeakSet<HTMLMediaElement>();
let currentHandle: PlayerHandle | null = null;
let settingBound = false;

export function isSameOriginSource(address: string): boolean {
  if (address.startsWith('blob:')) return true;
  try {
    return new URL(address, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

function warnCrossOrigin(el: HTMLMediaElement): void {
  if (warned.has(el)) return;
  warned.add(el);
  logger.warn(CROSS_ORIGIN_WARNING);
}

function setMode(gain: GainNode, mono: boolean): void {
  if (mono) {
    gain.channelCount = 1;
    gain.channelCountMode = 'explicit';
    gain.channelInterpretation = 'speakers';
  } else {
    gain.channelCount = 2;
    gain.channelCountMode = 'max';
  }
}

export function applyMono(el: HTMLMediaElement): void {
  try {
    const mono = isMonoAudio();
    const graph = graphs.get(el);
    const address = el.currentSrc || el.src || '';
    if (graph) {
      setMode(graph.gain, mono);
      if (mono && address && !isSameOriginSource(address)) warnCrossOrigin(el);
      return;
    }
    if (!mono || !isSameOriginSource(address)) return;
    const context = getUiAudioContext();
    if (!context) return;
    const source = context.createMediaElementSource(el);
    const gain = context.createGain();
    source.connect(gain);
    gain.connect(context.destination);
    graphs.set(el, { source, gain });
    keepAudioContextFor(el);
    setMode(gain, true);
  } catch (e) {
    logger.warn(`${TAG} failed to apply mono preference`, e);
  }
}

/** The player calls this for every load: a built graph cannot follow a cross-origin source. */
export function checkMonoSource(el: HTMLMediaElement, address: string): void {
  if (graphs.has(el) && !isSameOriginSource(address)) warnCrossOrigin(el);
}

export function attachMonoDownmix(handle: PlayerHandle): () => void {
  currentHandle = handle;
  const el = handle.getMediaElement();
  const onEvent = () => {
    try {
      applyMono(el);
    } catch (e) {
      logger.warn(`${TAG} apply on mount event failed`, e);
    }
  };
  try {
    handle.on('loadedmetadata', onEvent);
    handle.on('playing', onEvent);
  } catch (e) {
    logger.warn(`${TAG} failed to bind mount events`, e);
  }
  if (!settingBound) {
    settingBound = true;
    document.addEventListener('nk:mono-audio-changed', () => {
      try {
        if (currentHandle) applyMono(currentHandle.getMediaElement());
      } catch (e) {
        logger.warn(`${TAG} apply on setting change failed`, e);
      }
    });
  }
  return () => {
    if (currentHandle === handle) currentHandle = null;
    handle.off('loadedmetadata', onEvent);
    handle.off('playing', onEvent);
    const graph = graphs.get(el);
    if (!graph) return;
    try {
      graph.source.disconnect();
      graph.gain.disconnect();
    } catch (e) {
      logger.warn(`${TAG} failed to disconnect mono graph`, e);
    }
    graphs.delete(el);
  };
}
