import '@testing-library/svelte/vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { tick } from 'svelte';
import ProfileGate from './ProfileGate.svelte';
import {
  configureProfiles,
  createProfile,
  listProfilesSync,
  BEDTIME_CHOICES,
  getBedtime,
  setBedtime,
} from '../../lib/operator/index';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.removeAttribute('data-platform');
  document.documentElement.removeAttribute('data-tv');
  configureProfiles({ reload: () => {}, flushPrefs: async () => {} });
});

it('opens forced with two profiles on a desktop, and not again once chosen in this tab', async () => {
  await createProfile({ name: 'Second' });
  const first = render(ProfileGate);
  expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  expect(document.querySelector('.pg-close')).toBeNull();
  await fireEvent.click(screen.getByRole('button', { name: 'Main' }));
  await new Promise((r) => setTimeout(r, 0));
  first.unmount();
  render(ProfileGate);
  expect(document.querySelector('[role="dialog"]')).toBeNull();
});

it('stays closed on a phone with two profiles and no PIN', async () => {
  document.documentElement.setAttribute('data-platform', 'android');
  await createProfile({ name: 'Second' });
  render(ProfileGate);
  expect(document.querySelector('[role="dialog"]')).toBeNull();
});

it('keeps only digits in the PIN field and checks at the fourth', async () => {
  await createProfile({ name: 'Dad', pin: '1234' });
  render(ProfileGate);
  await fireEvent.click(document.querySelectorAll<HTMLButtonElement>('.pg-tile')[1]);
  const input = document.querySelector<HTMLInputElement>('.pg-pin')!;
  await fireEvent.input(input, { target: { value: '12a3' } });
  expect(input.value).toBe('123');
  await fireEvent.input(input, { target: { value: '1230' } });
  // The PIN is checked by the crypto service, whose answer takes as long as the machine needs.
  await vi.waitFor(() => expect(document.querySelector('.pg-error')?.textContent).toBeTruthy());
  expect(input.value).toBe('');
});

it('on a kids profile hides the manage toggle and the add tile', async () => {
  const kid = await createProfile({ name: 'Kid', isKids: true });
  localStorage.setItem('nk_active_profile', kid.id);
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'manage' } }));
  await new Promise((r) => setTimeout(r, 0));
  expect(document.querySelector('.pg-tile--add')).toBeNull();
  expect(document.querySelector('.pg-edit')).toBeNull();
  expect(document.querySelector('.pg-actions .pg-button:not(.pg-close)')).toBeNull();
});

it('choosing the active profile when not forced closes the gate without reloading', async () => {
  const reload = vi.fn();
  configureProfiles({ reload });
  sessionStorage.setItem('nk_profile_chosen', '1');
  await createProfile({ name: 'Second' });
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'pick' } }));
  await new Promise((r) => setTimeout(r, 0));
  expect(document.querySelector('.pg-tile--active')).not.toBeNull();
  await fireEvent.click(screen.getByRole('button', { name: 'Main' }));
  await new Promise((r) => setTimeout(r, 0));
  expect(document.querySelector('[role="dialog"]')).toBeNull();
  expect(reload).not.toHaveBeenCalled();
});

it("on a television gives the focus to the active profile's tile, not the first one", async () => {
  document.documentElement.setAttribute('data-tv', '');
  sessionStorage.setItem('nk_profile_chosen', '1');
  const second = await createProfile({ name: 'Second' });
  localStorage.setItem('nk_active_profile', second.id);
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'pick' } }));
  await new Promise((r) => setTimeout(r, 20));
  expect((document.activeElement as HTMLElement | null)?.querySelector('.pg-name')?.textContent).toBe('Second');
});

it('opened from the profile button by Enter, takes the focus inside and gives it back on Escape', async () => {
  sessionStorage.setItem('nk_profile_chosen', '1');
  await createProfile({ name: 'Second' });
  document.body.insertAdjacentHTML('beforeend', '<button id="profile-button">Profile</button>');
  const button = document.getElementById('profile-button')!;
  button.focus();
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'pick' } }));
  await vi.waitFor(() => expect(document.getElementById('nk-profile-gate')?.contains(document.activeElement)).toBe(true));
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
  await vi.waitFor(() => expect(document.activeElement).toBe(button));
  button.remove();
});

it('on a kids profile, a forgotten PIN reset with the account code goes on into that profile', async () => {
  const reload = vi.fn();
  configureProfiles({ reload, accountCode: async () => 'CODE1' });
  const dad = await createProfile({ name: 'Dad', pin: '1234' });
  const kid = await createProfile({ name: 'Kid', isKids: true });
  localStorage.setItem('nk_active_profile', kid.id);
  sessionStorage.setItem('nk_profile_chosen', '1');
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'pick' } }));
  await new Promise((r) => setTimeout(r, 0));
  await fireEvent.click(screen.getByRole('button', { name: /Dad/ }));
  await fireEvent.click(document.querySelector<HTMLButtonElement>('.pg-link')!);
  await fireEvent.input(document.querySelector<HTMLInputElement>('.pg-code')!, { target: { value: 'CODE1' } });
  await fireEvent.click(document.querySelector<HTMLButtonElement>('.pg-primary')!);
  await new Promise((r) => setTimeout(r, 50));
  expect(document.querySelector('.pg-error')).toBeNull();
  expect(localStorage.getItem('nk_active_profile')).toBe(dad.id);
  expect(reload).toHaveBeenCalledTimes(1);
});

it('leaving a kids profile asks for the account code in a masked field; a PIN mark is drawn, not a glyph', async () => {
  const kid = await createProfile({ name: 'Kid', isKids: true, pin: '4321' });
  await createProfile({ name: 'Mum' });
  localStorage.setItem('nk_active_profile', kid.id);
  sessionStorage.setItem('nk_profile_chosen', '1');
  render(ProfileGate);
  document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'pick' } }));
  await new Promise((r) => setTimeout(r, 0));
  const lock = document.querySelector('.pg-lock')!;
  expect([lock.querySelector('svg') !== null, lock.textContent]).toEqual([true, '']);
  await fireEvent.click(screen.getByRole('button', { name: 'Mum' }));
  const code = document.querySelector<HTMLInputElement>('.pg-code')!;
  expect(document.querySelector('.pg-title')?.textContent).toBe('Leave the kids profile');
  expect([code.type, code.autocomplete]).toEqual(['password', 'off']);
});

describe('the bedtime choice in the profile form', () => {
  const settle = async () => {
    for (let i = 0; i < 8; i++) {
      await tick();
      await Promise.resolve();
    }
  };
  async function editTile(name: string) {
    render(ProfileGate);
    document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'manage' } }));
    await settle();
    const tile = [...document.querySelectorAll<HTMLButtonElement>('.pg-tile')].find((b) => b.textContent?.includes(name))!;
    await fireEvent.click(tile);
    await settle();
  }
  const bedtime = () => document.querySelector<HTMLSelectElement>('select[name="profile-bedtime"]');
  const kidsSwitch = () => document.querySelector<HTMLInputElement>('.pg-switch input')!;
  const choose = async (value: string) => {
    const select = bedtime()!;
    select.value = value;
    await fireEvent.change(select);
  };
  const save = async () => {
    await fireEvent.click(document.querySelector<HTMLButtonElement>('.pg-actions .pg-primary')!);
    // Saving checks the PIN through the crypto service, which answers outside the microtask queue.
    await vi.waitFor(() => expect(document.querySelector('input[name="profile-name"]')).toBeNull());
  };

  it.each([
    ['keeps a chosen bedtime for a kids profile', true, '20:30', '20:30'],
    ['keeps none when "No bedtime" is chosen', true, '', null],
    ['drops it when the profile is no longer for kids', false, '20:30', null],
  ])('%s', async (_name, staysKids, choice, stored) => {
    sessionStorage.setItem('nk_profile_chosen', '1');
    const kid = await createProfile({ name: 'Kid', isKids: true });
    setBedtime(kid.id, '19:00');
    await editTile('Kid');
    expect(bedtime()!.value).toBe('19:00');
    expect([...bedtime()!.options].map((o) => o.value)).toEqual(['', ...BEDTIME_CHOICES]);
    expect(bedtime()!.options[0].textContent).toBe('No bedtime');
    await choose(choice);
    if (!staysKids) {
      await fireEvent.click(kidsSwitch());
      await settle();
      expect(bedtime()).toBeNull();
    }
    await save();
    expect(getBedtime(kid.id)).toBe(stored);
  });

  it('offers no bedtime until the kids switch is on, and stores one for a new profile', async () => {
    sessionStorage.setItem('nk_profile_chosen', '1');
    render(ProfileGate);
    document.dispatchEvent(new CustomEvent('nk:open-profiles', { detail: { mode: 'manage' } }));
    await settle();
    await fireEvent.click(document.querySelector<HTMLButtonElement>('.pg-tile--add')!);
    await settle();
    expect(bedtime()).toBeNull();
    await fireEvent.input(document.querySelector<HTMLInputElement>('input[name="profile-name"]')!, { target: { value: 'Lily' } });
    await fireEvent.click(kidsSwitch());
    await settle();
    await choose('21:00');
    await save();
    const lily = listProfilesSync().find((p) => p.name === 'Lily')!;
    expect(lily.isKids).toBe(true);
    expect(getBedtime(lily.id)).toBe('21:00');
  });
});
