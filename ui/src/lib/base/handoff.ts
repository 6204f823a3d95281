/**
 * Dependency inversion for the interface's layers. A lower area declares what it needs of a
 * higher one as an interface and holds a hand-off; the top of the interface (lib/app, which
 * only the page layout loads) hands the real services down once at start-up, and tests hand
 * down stand-ins of their own.
 *
 * A call made before the hand-off waits for it rather than meeting a stand-in: islands and
 * page scripts can run before the layout's script, and a silent stand-in would then answer
 * "no account" or "nothing to do" for real.
 */
export interface HandOff<T> {
  /** Hands the services down; a later call replaces them (tests). */
  provide(services: T): void;
  /** The services, once handed down. */
  get(): Promise<T>;
  /** The services if already handed down, else null. */
  now(): T | null;
}

export function handOff<T>(): HandOff<T> {
  let current: T | null = null;
  let waiting: ((services: T) => void)[] = [];
  return {
    provide(services) {
      current = services;
      const woken = waiting;
      waiting = [];
      for (const wake of woken) wake(services);
    },
    get() {
      return current !== null ? Promise.resolve(current) : new Promise((wake) => waiting.push(wake));
    },
    now: () => current,
  };
}
