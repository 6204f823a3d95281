/**
 * Changing channels from the keyboard: `zapBy` steps through the visible list with wrap and
 * tunes only once the steps stop (450 ms), and the number entry collects up to four digits
 * and jumps 1,100 ms after the last one, or at once on Enter.
 */

export const ZAP_SETTLE_MS = 450;
export const DIGIT_COMMIT_MS = 1_100;
export const MAX_DIGITS = 4;

export interface ZapHost {
  /** Ids of the visible list in order. */
  visibleIds(): readonly number[];
  currentId(): number | null;
  focus(id: number): void;
  tune(id: number, reason: 'user' | 'channel-key'): void;
  /** Shows the digits typed so far, or hides the overlay (empty text). */
  showDigits(text: string): void;
  commitNumber(value: number): void;
}

export class Zapper {
  private pendingId: number | null = null;
  private zapTimer: ReturnType<typeof setTimeout> | null = null;
  private digits = '';
  private digitTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: ZapHost) {}

  zapBy(delta: 1 | -1, reason: 'user' | 'channel-key'): void {
    const ids = this.host.visibleIds();
    if (ids.length === 0) return;
    const fromId = this.pendingId ?? this.host.currentId();
    const at = fromId === null ? -1 : ids.indexOf(fromId);
    let next: number;
    if (at < 0) next = delta > 0 ? 0 : ids.length - 1;
    else next = (at + delta + ids.length) % ids.length;
    const id = ids[next];
    this.pendingId = id;
    this.host.focus(id);
    if (this.zapTimer !== null) clearTimeout(this.zapTimer);
    this.zapTimer = setTimeout(() => {
      this.zapTimer = null;
      this.pendingId = null;
      this.host.tune(id, reason);
    }, ZAP_SETTLE_MS);
  }

  /** A tune from elsewhere supersedes a zap still waiting. */
  cancelZap(): void {
    if (this.zapTimer !== null) clearTimeout(this.zapTimer);
    this.zapTimer = null;
    this.pendingId = null;
  }

  digit(d: string): void {
    if (!/^\d$/.test(d)) return;
    if (this.digits.length < MAX_DIGITS) this.digits += d;
    this.host.showDigits(this.digits);
    if (this.digitTimer !== null) clearTimeout(this.digitTimer);
    this.digitTimer = setTimeout(() => this.commitDigits(), DIGIT_COMMIT_MS);
  }

  hasDigits(): boolean {
    return this.digits !== '';
  }

  commitDigits(): void {
    const text = this.digits;
    this.cancelDigits();
    const value = Number(text);
    if (text && value >= 1) this.host.commitNumber(value);
  }

  cancelDigits(): void {
    if (this.digitTimer !== null) clearTimeout(this.digitTimer);
    this.digitTimer = null;
    this.digits = '';
    this.host.showDigits('');
  }
}
