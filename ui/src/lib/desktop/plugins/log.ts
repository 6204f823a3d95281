/**
 * Page side of the logging plugin: forwards one finished record to the backend logger,
 * which writes it beside the backend's own records. The text arrives already masked.
 */
import { invoke } from '../bridge';

export type LogLevel = 'error' | 'warn' | 'info';

/** The first stack frame outside the logging path, as "file:line:col" when one is found. */
function callerLocation(): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  for (const line of stack.split('\n').slice(1)) {
    if (/plugins\/log|shell\/logger|lib\/shell\/index/.test(line)) continue;
    const m = /((?:app|https?|file):\/\/[^\s)]+:\d+:\d+)/.exec(line);
    if (m) return m[1];
  }
  return undefined;
}

// The native side numbers levels from trace (1) to error (5).
const LEVEL_NUMBER: Record<LogLevel, number> = { error: 5, warn: 4, info: 3 };

function record(level: LogLevel, message: string): Promise<unknown> {
  return invoke('plugin:log|log', { level: LEVEL_NUMBER[level], message, location: callerLocation() ?? '' });
}

export const error = (message: string) => record('error', message);
export const warn = (message: string) => record('warn', message);
export const info = (message: string) => record('info', message);
