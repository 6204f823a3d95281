import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { KEYBOARD_HELP, KEYBOARD_HELP_ID, initKeyboardHelp, isKeyboardHelpOpen, resetKeyboardHelp } from './focus-help';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function typeKey(key: string, target: EventTarget, init: KeyboardEventInit = {}): KeyboardEvent {
  const evt = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(evt);
  return evt;
}

const helpDialog = () => document.getElementById(KEYBOARD_HELP_ID) as HTMLDialogElement | null;

beforeEach(() => {
  document.body.innerHTML = `
    <button id="card">Card</button>
    <input id="q" type="search">
    <div id="edit" contenteditable="true"></div>
  `;
  initKeyboardHelp();
});

afterEach(() => {
  resetKeyboardHelp();
  document.body.innerHTML = '';
});

describe('keyboard help toggle', () => {
  it.each([
    ['a search field', 'q'],
    ['an editable element', 'edit'],
  ])('"?" typed into %s stays a character', (_name, id) => {
    const evt = typeKey('?', document.getElementById(id)!);
    expect(evt.defaultPrevented).toBe(false);
    expect(isKeyboardHelpOpen()).toBe(false);
  });

  it.each([
    ['ctrlKey'],
    ['altKey'],
    ['metaKey'],
  ] as const)('"?" with %s does nothing', (mod) => {
    const evt = typeKey('?', document.body, { [mod]: true });
    expect(evt.defaultPrevented).toBe(false);
    expect(isKeyboardHelpOpen()).toBe(false);
  });

  it('"?" elsewhere opens the help once and focuses its close button', async () => {
    const card = document.getElementById('card')!;
    card.focus();
    const first = typeKey('?', card);
    expect(first.defaultPrevented).toBe(true);
    expect(isKeyboardHelpOpen()).toBe(true);
    await frame();
    expect(document.activeElement?.hasAttribute('data-close')).toBe(true);

    const second = typeKey('?', document.activeElement!);
    expect(second.defaultPrevented).toBe(false);
    expect(document.querySelectorAll(`#${KEYBOARD_HELP_ID}`)).toHaveLength(1);
  });

  it.each([
    ['its close button', (d: HTMLDialogElement) => d.querySelector<HTMLElement>('[data-close]')!],
    ['its backdrop', (d: HTMLDialogElement) => d],
  ])('closing with %s gives the focus back', async (_name, pick) => {
    const card = document.getElementById('card')!;
    card.focus();
    typeKey('?', card);
    await frame();
    pick(helpDialog()!).click();
    await frame();
    expect(isKeyboardHelpOpen()).toBe(false);
    expect(document.activeElement).toBe(card);
  });

  it('a click on a row does not close it', () => {
    typeKey('?', document.body);
    helpDialog()!.querySelector<HTMLElement>('.nk-keyboard-help__row')!.click();
    expect(isKeyboardHelpOpen()).toBe(true);
  });

  it('is built again after a page swap took it away', () => {
    typeKey('?', document.body);
    const old = helpDialog()!;
    old.close();
    document.body.innerHTML = '<button id="other">Other</button>';
    typeKey('?', document.body);
    expect(helpDialog()).not.toBe(old);
    expect(isKeyboardHelpOpen()).toBe(true);
  });
});

describe('keyboard help content', () => {
  it('lists the three sections with their rows, chips and joiners as plain text', () => {
    typeKey('?', document.body);
    const d = helpDialog()!;
    expect(d.getAttribute('aria-labelledby')).toBe(`${KEYBOARD_HELP_ID}-title`);
    expect(d.querySelector(`#${KEYBOARD_HELP_ID}-title`)?.textContent).toBe('Keyboard shortcuts');
    expect(Array.from(d.querySelectorAll('h3')).map((h) => h.textContent)).toEqual(['Global', 'Live TV channel list', 'Player']);
    const rows = Array.from(d.querySelectorAll('.nk-keyboard-help__row'));
    expect(rows).toHaveLength(KEYBOARD_HELP.reduce((n, s) => n + s.items.length, 0));

    const keysOf = (i: number) => rows[i].querySelector('.nk-keyboard-help__keys')!.textContent;
    expect(keysOf(0)).toBe('Ctrl+K');
    expect(keysOf(3)).toBe('0to9');
    expect(keysOf(5)).toBe('[/Ch-');
    expect(rows[7].querySelector('kbd')?.textContent).toBe('\\');
    expect(rows[3].firstElementChild?.textContent).toBe('Jump to channel by number (1-based)');
    // Key labels that look like markup stay text.
    expect(d.querySelectorAll('kbd kbd, kbd *')).toHaveLength(0);
  });
});

describe('keyboard help list', () => {
  // happy-dom lays nothing out: the list is 300px of 1000px, scrolled as the keys say.
  function openWithRoom(): HTMLElement {
    typeKey('?', document.body);
    const body = helpDialog()!.querySelector<HTMLElement>('.nk-keyboard-help__body')!;
    let top = 0;
    Object.defineProperties(body, {
      clientHeight: { configurable: true, get: () => 300 },
      scrollHeight: { configurable: true, get: () => 1000 },
      scrollTop: { configurable: true, get: () => top, set: (v: number) => (top = v) },
    });
    return body;
  }

  it.each<[string, string[], number, boolean]>([
    ['Down scrolls a step', ['ArrowDown'], 48, true],
    ['Page Down scrolls a page', ['PageDown'], 252, true],
    ['End reaches the last row', ['End'], 700, true],
    ['Up at the top is left to the focus engine', ['ArrowUp'], 0, false],
    ['Down at the end is left to the focus engine', ['End', 'ArrowDown'], 700, false],
    ['Home comes back up', ['End', 'Home'], 0, true],
  ])('%s', (_name, keys, top, consumedLast) => {
    const body = openWithRoom();
    let last: KeyboardEvent | undefined;
    for (const key of keys) last = typeKey(key, helpDialog()!.querySelector('[data-close]')!);
    expect(body.scrollTop).toBe(top);
    expect(last!.defaultPrevented).toBe(consumedLast);
  });

  it('key combinations read as typed, keys joined by words follow the page', () => {
    typeKey('?', document.body);
    const rows = Array.from(helpDialog()!.querySelectorAll('.nk-keyboard-help__row'));
    const dirOf = (desc: string) =>
      rows.find((r) => r.querySelector('.nk-keyboard-help__desc')!.textContent === desc)!.querySelector<HTMLElement>('.nk-keyboard-help__keys')!.dir;
    expect(dirOf('Open search')).toBe('ltr');
    expect(dirOf('Jump to channel by number (1-based)')).toBe('');
  });
});
