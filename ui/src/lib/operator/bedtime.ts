/**
 * A kids profile's bedtime: from the chosen time until six in the morning every page is
 * covered and playback stops. Stored on the device, per profile; only the fixed choices count.
 */
import { readKey, removeKey, writeKey } from '../base/index';
export const BEDTIME_CHOICES = ['19:00', '19:30', '20:00', '20:30', '21:00', '21:30', '22:00'] as const;
export type BedtimeChoice = (typeof BEDTIME_CHOICES)[number];

export const MORNING_END_MIN = 360;
export const BEDTIME_CHECK_MS = 60_000;
const keyOf = (profileId: string) => `nk_kids_bedtime:${profileId}`;

const isChoice = (v: unknown): v is BedtimeChoice => typeof v === 'string' && (BEDTIME_CHOICES as readonly string[]).includes(v);

export function getBedtime(profileId: string): BedtimeChoice | null {
  const v = readKey(keyOf(profileId));
  return isChoice(v) ? v : null;
}

export function setBedtime(profileId: string, choice: string | null): void {
  // A refused storage loses the choice; the lock stays off.
  if (isChoice(choice)) writeKey(keyOf(profileId), choice);
  else removeKey(keyOf(profileId));
}

function minutesOf(choice: BedtimeChoice): number {
  const [h, m] = choice.split(':').map(Number);
  return h * 60 + m;
}

/** The window runs over midnight: from the bedtime to the end of the day, then until 06:00. */
export function isBedtime(choice: string | null | undefined, at: Date = new Date()): boolean {
  if (!isChoice(choice)) return false;
  const now = at.getHours() * 60 + at.getMinutes();
  return now >= minutesOf(choice) || now < MORNING_END_MIN;
}

export function formatBedtime(choice: BedtimeChoice, locale?: string): string {
  const [h, m] = choice.split(':').map(Number);
  const d = new Date(2000, 0, 1, h, m);
  try {
    return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }).format(d);
  } catch {
    return choice;
  }
}
