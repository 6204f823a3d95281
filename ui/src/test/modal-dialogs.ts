import { vi } from 'vitest';

/**
 * The test DOM has no modal dialogs: the open attribute stands for them. Spies, not
 * assignments: the prototype is the test DOM's own and outlives the file that calls this.
 */
export function stubModalDialogs(): void {
  vi.spyOn(HTMLDialogElement.prototype, 'showModal').mockImplementation(function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  });
  vi.spyOn(HTMLDialogElement.prototype, 'close').mockImplementation(function (this: HTMLDialogElement) {
    this.removeAttribute('open');
  });
}
