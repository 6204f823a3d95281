/**
 * Views of a screen's state for the end-to-end tests. A test's init script installs the
 * hook (`window.__nkInspector`) before any page script runs; the program itself never does,
 * so without a test every call here does nothing and no view is kept.
 *
 * A view is a set of small readers that return plain facts, read when the test asks: a
 * screen registers them once, and their names are what the tests rely on, not the screen's
 * private fields.
 */

export type InspectorView = Record<string, (...args: never[]) => unknown>;

interface InspectorHook {
  register(name: string, view: InspectorView): void;
  note?(name: string, facts: Record<string, unknown>): void;
}

function hook(): InspectorHook | null {
  const h = (globalThis as { __nkInspector?: unknown }).__nkInspector as Partial<InspectorHook> | undefined;
  return h && typeof h.register === 'function' ? (h as InspectorHook) : null;
}

/** Offers a screen's view under `name`; a later call for the same name replaces it. */
export function inspect(name: string, view: () => InspectorView): void {
  // The view is built only when a test is there to read it.
  hook()?.register(name, view());
}

/**
 * Tells a test that a step happened (a refilter of a list, say) with its facts, for what a
 * view cannot show: how often and how long. The facts are built only when a test listens.
 */
export function inspectNote(name: string, facts: () => Record<string, unknown>): void {
  hook()?.note?.(name, facts());
}
