import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../locales/en.json', async () => ({ default: (await import('../../test/catalogues')).EN }));

type Dialogs = typeof import('./dialogs');
let d: Dialogs;

function fakeEngine() {
  const sections = new Map<string, unknown>();
  const disabled = new Set<string>();
  return {
    sections,
    disabled,
    add: vi.fn((id: string, config: unknown) => {
      if (sections.has(id)) throw new Error(`Section "${id}" has already existed!`);
      sections.set(id, config);
    }),
    remove: vi.fn((id: string) => sections.delete(id)),
    enable: vi.fn((id: string) => disabled.delete(id)),
    disable: vi.fn((id: string) => disabled.add(id)),
    makeFocusable: vi.fn(),
  };
}

let engine: ReturnType<typeof fakeEngine>;
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  document.body.innerHTML = '';
  engine = fakeEngine();
  vi.stubGlobal('SpatialNavigation', engine);
  vi.resetModules();
  d = await import('./dialogs');
});

afterEach(() => {
  document.body.innerHTML = '';
});

function makeDialog(id: string): HTMLDialogElement {
  const dialog = document.createElement('dialog');
  dialog.id = id;
  dialog.innerHTML = `<p>Text</p><button class="first">First</button><button class="second">Second</button>`;
  document.body.appendChild(dialog);
  return dialog;
}

describe('focus sections of dialogs', () => {
  it('keeps "main" off until every open dialog has closed', async () => {
    const a = makeDialog('dlg-a');
    const b = makeDialog('dlg-b');
    d.trapDialogFocus(a);
    d.trapDialogFocus(b);
    a.showModal();
    await tick();
    b.setAttribute('open', '');
    await tick();
    expect(engine.disabled.has('main')).toBe(true);
    expect(d.openFocusSectionCount()).toBe(2);
    a.close();
    await tick();
    expect(engine.disabled.has('main')).toBe(true);
    b.removeAttribute('open');
    await tick();
    expect(engine.disabled.has('main')).toBe(false);
    expect(d.openFocusSectionCount()).toBe(0);
    expect([...engine.sections.keys()]).toEqual([]);
  });

  it('registers a self-only section and focuses the default element, else the first control', async () => {
    const a = makeDialog('dlg-a');
    d.trapDialogFocus(a, { defaultElement: '#dlg-a .second' });
    a.setAttribute('open', '');
    await tick();
    expect(engine.sections.get('dlg-a-section')).toMatchObject({
      restrict: 'self-only',
      enterTo: 'default-element',
      defaultElement: '#dlg-a .second',
    });
    expect(document.activeElement?.className).toBe('second');

    const b = makeDialog('dlg-b');
    b.setAttribute('open', '');
    d.trapDialogFocus(b); // already open when bound
    expect(document.activeElement?.className).toBe('first');
    expect((engine.sections.get('dlg-b-section') as { selector: string }).selector).toContain('#dlg-b button');
  });

  it('leaves the focus alone when it is already inside the dialog', async () => {
    const a = makeDialog('dlg-a');
    d.trapDialogFocus(a);
    (a.querySelector('.second') as HTMLButtonElement).focus();
    a.setAttribute('open', '');
    await tick();
    expect(document.activeElement?.className).toBe('second');
  });

  it.each([
    ['no focus engine', () => vi.stubGlobal('SpatialNavigation', undefined)],
    ['an engine that refuses the section', () => engine.add.mockImplementation(() => { throw new Error('no'); })],
  ])('works without sections when there is %s', async (_, setUp) => {
    setUp();
    const a = makeDialog('dlg-a');
    d.trapDialogFocus(a);
    a.setAttribute('open', '');
    await tick();
    expect(d.openFocusSectionCount()).toBe(0);
    expect(document.activeElement?.className).toBe('first');
    a.removeAttribute('open');
    await tick();
    expect(d.openFocusSectionCount()).toBe(0);
  });

  it('does nothing for a dialog without an id', () => {
    const a = makeDialog('');
    expect(d.trapDialogFocus(a)).toBeUndefined();
  });

  it('teardown unregisters and stops watching', async () => {
    const a = makeDialog('dlg-a');
    const teardown = d.trapDialogFocus(a)!;
    a.setAttribute('open', '');
    await tick();
    teardown();
    expect(d.openFocusSectionCount()).toBe(0);
    a.removeAttribute('open');
    a.setAttribute('open', '');
    await tick();
    expect(d.openFocusSectionCount()).toBe(0);
  });

  it('a page swap switches "main" back on and forgets the old page sections', async () => {
    const menu = d.createFocusSection({ id: 'menu', selector: '#menu button' });
    menu.open();
    menu.open(); // registered once until closed
    expect(d.openFocusSectionCount()).toBe(1);
    document.dispatchEvent(new Event('astro:before-swap'));
    expect(d.openFocusSectionCount()).toBe(0);
    expect(engine.disabled.has('main')).toBe(false);

    const next = d.createFocusSection({ id: 'next', selector: '#next button' });
    next.open();
    menu.close(); // the old page's late close must not reopen "main" under the new menu
    expect(engine.disabled.has('main')).toBe(true);
    next.teardown();
    expect(engine.disabled.has('main')).toBe(false);
  });
});

describe('confirmDialog', () => {
  const dialog = () => document.getElementById('nk-confirm-dialog') as HTMLDialogElement;
  const part = (role: string) => dialog().querySelector(`[data-role='${role}']`) as HTMLElement;

  it('fills defaults from the catalogue and resolves true on confirm', async () => {
    const answer = d.confirmDialog({ message: 'Remove <b>it</b>?' });
    expect(dialog().open).toBe(true);
    expect(dialog().getAttribute('aria-labelledby')).toBe('nk-confirm-dialog-title');
    expect(part('title').textContent).toBe('Are you sure?');
    expect(part('body').textContent).toBe('Remove <b>it</b>?');
    expect(part('body').querySelector('b')).toBeNull();
    expect(part('cancel').textContent).toBe('Cancel');
    expect(part('confirm').textContent).toBe('Confirm');
    expect((part('link') as HTMLButtonElement).hidden).toBe(true);
    part('confirm').click();
    await expect(answer).resolves.toBe(true);
    expect(dialog().open).toBe(false);
  });

  it.each([
    ['the cancel button', () => part('cancel').click()],
    ['a click on the backdrop', () => dialog().dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    ['closing it (Escape)', () => dialog().close()],
  ])('resolves false on %s', async (_, act) => {
    const answer = d.confirmDialog({ title: 'Sign out?', destructive: true });
    expect(part('confirm').classList.contains('btn-danger')).toBe(true);
    act();
    await expect(answer).resolves.toBe(false);
  });

  it('a second call answers the first with false and shows its own texts', async () => {
    const first = d.confirmDialog({ title: 'First' });
    const second = d.confirmDialog({ title: 'Second', confirmLabel: 'Yes' });
    await expect(first).resolves.toBe(false);
    expect(part('title').textContent).toBe('Second');
    expect(part('confirm').textContent).toBe('Yes');
    part('confirm').click();
    await expect(second).resolves.toBe(true);
  });

  it('the link runs its action and the call resolves false', async () => {
    const onClick = vi.fn();
    const answer = d.confirmDialog({ message: 'x', link: { label: 'Learn more', onClick } });
    expect((part('link') as HTMLButtonElement).hidden).toBe(false);
    part('link').click();
    expect(onClick).toHaveBeenCalledOnce();
    await expect(answer).resolves.toBe(false);
  });

  it('is reattached after a page swap took it away', async () => {
    const first = d.confirmDialog({ title: 'A' });
    part('cancel').click();
    await first;
    document.body.innerHTML = '';
    const again = d.confirmDialog({ title: 'B' });
    expect(dialog().isConnected).toBe(true);
    expect(dialog().open).toBe(true);
    part('confirm').click();
    await expect(again).resolves.toBe(true);
  });

  it('holds a focus section while open, with Cancel as the default element', async () => {
    const answer = d.confirmDialog({ title: 'A' });
    await tick();
    expect(engine.sections.get('nk-confirm-dialog-section')).toMatchObject({
      defaultElement: "#nk-confirm-dialog [data-role='cancel']",
    });
    expect(document.activeElement).toBe(part('cancel'));
    part('cancel').click();
    await answer;
    await tick();
    expect(engine.disabled.has('main')).toBe(false);
  });
});
