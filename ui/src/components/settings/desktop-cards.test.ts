import '@testing-library/svelte/vitest';
import { cleanup, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetDesktopCaches, resetHevcForTests } from '../../lib/integrations/index';
import { fakeBridge, LINUX_UA, setUserAgent, WINDOWS_UA } from '../../lib/integrations/test-bridge';
import AppVersionRow from './AppVersionRow.svelte';
import HevcCard from './HevcCard.svelte';
import SignInStorageCard from './SignInStorageCard.svelte';

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  cleanup();
  delete window.__NK_BRIDGE__;
  document.head.innerHTML = '';
  resetHevcForTests();
  resetDesktopCaches();
});

describe('the HEVC card', () => {
  it('stays hidden in the program on Linux', async () => {
    setUserAgent(LINUX_UA);
    fakeBridge();
    const { container } = render(HevcCard);
    await flush();
    expect(container.querySelector<HTMLElement>('#card-hevc')!.hidden).toBe(true);
  });

  it.each([
    [true, 'Already supported on this device.', true],
    [false, '', false],
  ])('on Windows, decodable %s: status "%s", button hidden %s', async (decodable, status, buttonHidden) => {
    setUserAgent(WINDOWS_UA);
    fakeBridge();
    vi.stubGlobal('MediaSource', { isTypeSupported: () => decodable });
    const { container } = render(HevcCard);
    await flush();
    expect(container.querySelector<HTMLElement>('#card-hevc')!.hidden).toBe(false);
    expect(container.querySelector('#settings-hevc-status')!.textContent).toBe(status);
    expect(container.querySelector<HTMLButtonElement>('#settings-hevc-install')!.hidden).toBe(buttonHidden);
  });
});

describe('the version row', () => {
  it.each([
    ['the program', '1.8.0', null, '1.8.0 (10800)'],
    ['the page, when the program cannot tell', null, '1.9.0-rc1', '1.9.0-rc1'],
    ['nowhere', null, null, '—'],
  ])('shows the version from %s', async (_, program, meta, shown) => {
    if (program) fakeBridge({ 'plugin:app|version': () => program });
    if (meta) document.head.innerHTML = `<meta name="x-app-version" content="${meta}">`;
    const { container } = render(AppVersionRow);
    await flush();
    await flush();
    expect(container.querySelector('#update-current')!.textContent).toBe(shown);
  });
});

describe('the sign-in storage card', () => {
  it('shows only without a keyring, with the warning beside the switch, and follows the answer', async () => {
    const keyring = render(SignInStorageCard, { props: { keeping: async () => 'keyring' as const } });
    await flush();
    expect(keyring.container.querySelector('#settings-sign-in-storage')).toBeNull();
    cleanup();

    const keepInFile = vi.fn(async (keep: boolean) => (keep ? ('file' as const) : ('memory' as const)));
    const { container } = render(SignInStorageCard, { props: { keeping: async () => 'memory' as const, keepInFile } });
    await flush();
    const box = container.querySelector<HTMLInputElement>('#settings-keep-sign-in-file')!;
    expect(box.checked).toBe(false);
    expect(container.querySelector('#settings-keep-sign-in-warning')!.textContent).toContain('no keyring protects it');
    box.click();
    await flush();
    expect(keepInFile).toHaveBeenCalledWith(true);
    expect(box.checked).toBe(true);

    keepInFile.mockRejectedValueOnce(new Error('OTHER:the sign-in file could not be removed: EACCES'));
    box.click();
    await flush();
    expect(box.checked).toBe(true);
    expect(container.querySelector('[role="alert"]')!.textContent).toBe("The setting couldn't be changed.");
  });
});
