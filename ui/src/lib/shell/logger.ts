/**
 * The interface's one logging entry point. Every argument is formatted and masked before
 * it goes anywhere; errors and warnings reach the console, and inside the desktop program
 * errors, warnings and information also reach the log files through the logging plugin.
 */
import { isDesktopShell, loadLogPlugin, type LogPlugin } from '../desktop/index';
import { redactLogText } from './redact';

const JSON_LIMIT = 600;
const DATA_ITEM_LIMIT = 200;
const DATA_ITEMS = 3;

function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}\u2026` : text;
}

function isErrorLike(v: object): v is Error & Record<string, unknown> {
  if (v instanceof Error) return true;
  const o = v as Record<string, unknown>;
  return typeof o.message === 'string' && 'code' in o;
}

function stackTail(stack: string): string {
  const lines = stack.split('\n');
  const at = lines.findIndex((l) => /^\s+at /.test(l));
  return at >= 0 ? lines.slice(at).join('\n') : stack;
}

function formatError(e: Error & Record<string, unknown>): string {
  const name = typeof e.name === 'string' ? e.name : '';
  const message = typeof e.message === 'string' ? e.message : '';
  let out = [name, message].filter((s) => s !== '').join(': ') || 'Error';
  const parts: string[] = [];
  for (const member of ['code', 'status', 'category', 'severity']) {
    const v = e[member];
    if (v === undefined || v === null || v === '') continue;
    parts.push(`${member}=${String(v)}`);
  }
  if (Array.isArray(e.data)) {
    e.data.slice(0, DATA_ITEMS).forEach((item: unknown, i: number) => {
      const text = typeof item === 'string' ? item : formatLogArgument(item);
      parts.push(`data[${i}]=${cut(redactLogText(text), DATA_ITEM_LIMIT)}`);
    });
  }
  if (parts.length > 0) out += ` {${parts.join(', ')}}`;
  if (typeof e.stack === 'string' && e.stack !== '') out += `\n${stackTail(e.stack)}`;
  return out;
}

export function formatLogArgument(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || typeof value !== 'object') return String(value);
  if (isErrorLike(value)) return formatError(value);
  let json: string | undefined;
  try {
    json = JSON.stringify(value);
  } catch {
    json = undefined;
  }
  if (!json) return String(value);
  // Masked before the cut, so a cut never leaves half a credential in the clear.
  return cut(redactLogText(json), JSON_LIMIT);
}

type Level = 'error' | 'warn' | 'info';

let plugin: Promise<LogPlugin> | undefined;

function toPlugin(level: Level, text: string, stack: string | undefined): void {
  if (!isDesktopShell()) return;
  try {
    plugin ??= loadLogPlugin();
    plugin
      .then((mod) => mod[level](text, stack))
      .catch(() => {
        // Logging never reports its own failures: there is nowhere safe to report them.
      });
  } catch {
    // Same as above, for a loader that throws instead of rejecting.
  }
}

function emit(level: Level, args: unknown[], stack: string | undefined): void {
  const texts = args.map((a) => redactLogText(formatLogArgument(a)));
  if (level === 'error') console.error(...texts);
  else if (level === 'warn') console.warn(...texts);
  toPlugin(level, texts.join(' '), stack);
}

export interface Logger {
  error(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  info(...args: unknown[]): void;
  debug(...args: unknown[]): void;
  log(...args: unknown[]): void;
}

/*
 * The record's location comes from the call stack, which the caller has left by the time
 * the lazily loaded plugin runs; so each entry point takes it in its own frame, whose next
 * frame is the caller. Outside the desktop program nothing needs it.
 */
export const logger: Logger = {
  error: (...args) => emit('error', args, isDesktopShell() ? new Error().stack : undefined),
  warn: (...args) => emit('warn', args, isDesktopShell() ? new Error().stack : undefined),
  info: (...args) => emit('info', args, isDesktopShell() ? new Error().stack : undefined),
  debug: () => {},
  log: () => {},
};
