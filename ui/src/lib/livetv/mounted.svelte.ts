/**
 * A view component mounted by the screen's own code: its props are one reactive object that
 * the screen changes in place, and the DOM is up to date when a call returns (the screen's
 * next step, a focus or a test's reading, may look at it at once).
 */
import { flushSync, mount, unmount, type Component } from 'svelte';

export interface Mounted<P extends Record<string, unknown>> {
  readonly props: P;
  /** Changes some props and draws them. */
  set(patch: Partial<P>): void;
  /**
   * Changes some props and leaves the drawing to the caller's `flushSync` (or the engine's
   * next turn): a list that changes many views at once draws them in one pass.
   */
  stage(patch: Partial<P>): void;
  destroy(): void;
}

// The props' type comes from what is given: the type checker sees every .svelte module as a
// component of any props.
export function mountView<P extends Record<string, unknown>>(component: Component<any>, target: Element, initial: P, anchor?: Node): Mounted<P> {
  const props = $state(initial);
  const instance = mount(component, { target, anchor, props });
  flushSync();
  let live = true;
  return {
    props,
    set(patch) {
      if (!live) return;
      Object.assign(props, patch);
      flushSync();
    },
    stage(patch) {
      if (live) Object.assign(props, patch);
    },
    // A view may be let go by two paths (a timer and the next show): the second does nothing.
    destroy() {
      if (!live) return;
      live = false;
      void unmount(instance);
    },
  };
}

/** Draws what views were given with `stage`. */
export function drawStaged(): void {
  flushSync();
}
