import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({ kids: true, openProfiles: vi.fn() }));
vi.mock('../../lib/operator/kids', () => ({ activeProfileIsKids: () => fake.kids }));
vi.mock('../../lib/base/storage', async (original) => ({
  ...(await original<typeof import('../../lib/base/storage')>()),
  activeProfileId: () => 'kid',
}));
vi.mock('../../lib/operator/profiles', async (original) => ({
  ...(await original<typeof import('../../lib/operator/profiles')>()),
  openProfiles: fake.openProfiles }));

import KidsBedtime from './KidsBedtime.svelte';

beforeEach(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  vi.useFakeTimers();
  localStorage.setItem('nk_kids_bedtime:kid', '21:30');
  fake.kids = true;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('KidsBedtime', () => {
  it('locks at bedtime, pauses a video started meanwhile and unlocks at six', async () => {
    vi.setSystemTime(new Date(2026, 5, 15, 21, 29, 30));
    const video = document.createElement('video');
    const pause = vi.spyOn(video, 'pause').mockImplementation(() => {});
    document.body.append(video);
    const { container } = render(KidsBedtime);
    await tick();
    expect(container.querySelector('dialog')).toBeNull();

    await vi.advanceTimersByTimeAsync(60_000);
    await tick();
    expect(container.querySelector('dialog')?.textContent).toContain("It's bedtime");
    expect(pause).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pause).toHaveBeenCalledTimes(2);

    container.querySelector<HTMLButtonElement>('.nk-bedtime__switch')!.click();
    expect(fake.openProfiles).toHaveBeenCalledWith('pick');

    vi.setSystemTime(new Date(2026, 5, 16, 5, 59, 30));
    await vi.advanceTimersByTimeAsync(60_000);
    await tick();
    expect(container.querySelector('dialog')).toBeNull();
    video.remove();
  });

  it('never locks a grown-up profile', async () => {
    fake.kids = false;
    vi.setSystemTime(new Date(2026, 5, 15, 23, 0));
    const { container } = render(KidsBedtime);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(container.querySelector('dialog')).toBeNull();
  });
});
