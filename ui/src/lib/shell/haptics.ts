// Haptic feedback (off on the desktop).
export function initHaptics(): void {}
export function hapticsSupported(): boolean {
  return false;
}
export function hapticFeedback(_kind?: string): void {}
