/**
 * Page side of the logging plugin: forwards one finished record to the backend logger,
 * which writes it beside the backend's own records under the target "webview:" and the
 * caller's location. The text arrives already masked.
 */
import { invoke } from '../bridge';

export type LogLevel = 'error' | 'warn' | 'info';

/** One frame of a script stack: the function's name (empty when anonymous) and where it runs. */
interface Frame {
  name: string;
  address: string;
  line: string;
  column: string;
}

// WebKit writes "name@address:line:column" ("@address..." or the bare address for
// anonymous code, "name@[native code]" for built-ins); V8 writes "    at name (address:line:column)"
// or "    at address:line:column".
const JSC_FRAME = /^(?:(.*?)@)?(.+):(\d+):(\d+)$/;
const V8_FRAME = /^\s*at (?:(.+?) \((.+):(\d+):(\d+)\)|(.+):(\d+):(\d+))$/;

function parseFrame(text: string): Frame | null | undefined {
  const v8 = V8_FRAME.exec(text);
  if (v8) {
    return v8[2] !== undefined
      ? { name: v8[1]!, address: v8[2], line: v8[3]!, column: v8[4]! }
      : { name: '', address: v8[5]!, line: v8[6]!, column: v8[7]! };
  }
  if (/^\s*at /.test(text)) return null; // a V8 frame without a place ("at native")
  const jsc = JSC_FRAME.exec(text.trim());
  if (jsc) return { name: jsc[1] ?? '', address: jsc[2]!, line: jsc[3]!, column: jsc[4]! };
  // "name@[native code]" and friends are frames without a place; anything else (V8's
  // "Error" heading) is not a frame at all.
  return /@/.test(text) ? null : undefined;
}

/**
 * The caller's location in a stack text: the first frame with a place after the `skip`
 * frames of the logging path, as "function@address:line:column" ("<anonymous>" for a
 * function without a name), or undefined when the stack names no such frame.
 */
export function callerLocation(stack: string | undefined, skip: number): string | undefined {
  if (!stack) return undefined;
  let frames = 0;
  for (const text of stack.split('\n')) {
    const frame = parseFrame(text);
    if (frame === undefined) continue;
    frames += 1;
    if (frames <= skip || frame === null) continue;
    const name = frame.name.replace(/^async /, '') || '<anonymous>';
    return `${name}@${frame.address}:${frame.line}:${frame.column}`;
  }
  return undefined;
}

// The native side numbers levels from trace (1) to error (5).
const LEVEL_NUMBER: Record<LogLevel, number> = { error: 5, warn: 4, info: 3 };

/**
 * The stack must be taken while the caller is still on it, so each entry point takes it
 * in its own frame (the default parameter) or is handed one taken the same way by the
 * logger; either way the first frame is the entry point and the second the caller.
 */
function record(level: LogLevel, message: string, stack: string | undefined): Promise<unknown> {
  return invoke('plugin:log|log', { level: LEVEL_NUMBER[level], message, location: callerLocation(stack, 1) ?? '' });
}

export const error = (message: string, stack: string | undefined = new Error().stack) => record('error', message, stack);
export const warn = (message: string, stack: string | undefined = new Error().stack) => record('warn', message, stack);
export const info = (message: string, stack: string | undefined = new Error().stack) => record('info', message, stack);
