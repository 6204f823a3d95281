/**
 * What this webview can decode and decrypt, as far as the player decides by it: the HEVC
 * family of codec names, whether HEVC decodes here, ClearKey support, and the ClearKey
 * pairs of a source.
 */

/** hev1, hvc1, hevc or h265 as a whole word, or the dotted hev1./hvc1. forms. */
export function isHevcCodec(codec: string | null | undefined): boolean {
  const c = (codec ?? '').trim();
  return /^(?:hev1|hvc1|hevc|h265)\b/i.test(c) || /^(?:hev1|hvc1)\./i.test(c);
}

/** The first HEVC entry of a codecs list, or null. */
export function hevcCodecOf(codecs: string | null | undefined): string | null {
  for (const part of (codecs ?? '').split(',')) {
    const c = part.trim();
    if (c && isHevcCodec(c)) return c;
  }
  return null;
}

type TypeTest = (type: string) => boolean;

/** The media source's type test, the standard one or the managed one; null without either. */
export function mediaSourceTypeTest(): TypeTest | null {
  const g = globalThis as { MediaSource?: { isTypeSupported?: TypeTest }; ManagedMediaSource?: { isTypeSupported?: TypeTest } };
  const ms = g.MediaSource ?? g.ManagedMediaSource;
  return typeof ms?.isTypeSupported === 'function' ? ms.isTypeSupported.bind(ms) : null;
}

const HEVC_PROBES = ['hvc1.1.6.L123.B0', 'hev1.1.6.L123.B0'];
let hevcDecodable: boolean | null = null;

/**
 * Whether this webview decodes HEVC: the media source accepts it, or else a video element
 * says it may play it. Asked once per page; the live screen, the settings card and the
 * extension install all read the same answer.
 */
export function canDecodeHevc(): boolean {
  if (hevcDecodable !== null) return hevcDecodable;
  let answer = false;
  try {
    const test = mediaSourceTypeTest();
    answer = !!test && HEVC_PROBES.some((c) => test(`video/mp4; codecs="${c}"`) === true);
    if (!answer && typeof document !== 'undefined') {
      const v = document.createElement('video');
      answer = HEVC_PROBES.some((c) => v.canPlayType(`video/mp4; codecs="${c}"`) !== '');
    }
  } catch {
    answer = false;
  }
  hevcDecodable = answer;
  return answer;
}

let clearKeyProbe: Promise<boolean> | null = null;

/** Asked once per page: may this webview decrypt ClearKey-protected MP4? */
export function canUseClearKey(): Promise<boolean> {
  clearKeyProbe ??= (async () => {
    if (typeof navigator === 'undefined' || typeof navigator.requestMediaKeySystemAccess !== 'function') return false;
    try {
      await navigator.requestMediaKeySystemAccess('org.w3.clearkey', [
        { initDataTypes: ['cenc'], videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"' }] },
      ]);
      return true;
    } catch {
      return false;
    }
  })();
  return clearKeyProbe;
}

/** Forgets the probe's answer (tests). */
export function resetCapabilityProbes(): void {
  clearKeyProbe = null;
  hevcDecodable = null;
}

/** "kid:key" pairs separated by white space; a licence address or nothing usable gives null. */
export function parseClearKeys(licenseKey: string | null | undefined): Record<string, string> | null {
  const text = (licenseKey ?? '').trim();
  if (!text || /^https?:/i.test(text)) return null;
  const keys: Record<string, string> = {};
  let found = false;
  for (const piece of text.split(/\s+/)) {
    const at = piece.indexOf(':');
    if (at < 0) continue;
    const kid = piece.slice(0, at).trim();
    const key = piece.slice(at + 1).trim();
    if (!kid || !key) continue;
    keys[kid] = key;
    found = true;
  }
  return found ? keys : null;
}
