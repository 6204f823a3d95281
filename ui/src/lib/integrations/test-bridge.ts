/** A native side for these tests: answers commands from a table and records every call. */
import { vi } from 'vitest';

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function fakeBridge(answers: Record<string, Answer> = {}): { calls: Call[]; of(cmd: string): Call[] } {
  const calls: Call[] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw new Error(`Command ${cmd} not found`);
    return answer(args);
  });
  window.__NK_BRIDGE__ = { invoke, listen: vi.fn(async () => () => {}) };
  return { calls, of: (cmd) => calls.filter((c) => c.cmd === cmd) };
}

export function setUserAgent(ua: string): void {
  Object.defineProperty(navigator, 'userAgent', { value: ua, configurable: true });
}

export const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
export const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
export const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 13; TV) AppleWebKit/537.36';

export function markDesktop(on = true): void {
  if (on) document.documentElement.setAttribute('data-desktop-shell', '1');
  else document.documentElement.removeAttribute('data-desktop-shell');
}
