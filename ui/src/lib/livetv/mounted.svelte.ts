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
  destroy(): void;
}

export function mountView<P extends Record<string, unknown>>(component: Component<P>, target: Element, initial: P, anchor?: Node): Mounted<P> {
  const props = $state(initial);
  const instance = mount(component, { target, anchor, props });
  flushSync();
  return {
    props,
    set(patch) {
      Object.assign(props, patch);
      flushSync();
    },
    destroy() {
      void unmount(instance);
    },
  };
}
