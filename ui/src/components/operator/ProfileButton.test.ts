import '@testing-library/svelte/vitest';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { setLocale } from '../../lib/i18n/index';

const fake = vi.hoisted(() => ({ openProfiles: vi.fn() }));
vi.mock('../../lib/operator/profiles', async (original) => ({
  ...(await original<typeof import('../../lib/operator/profiles')>()),
 
  activeProfile: () => ({ id: 'a1', name: 'Ann', avatar: 'avatar-01' }),
  avatarUrl: () => '/avatars/avatar-01.png',
  openProfiles: fake.openProfiles,
}));

import ProfileButton from './ProfileButton.svelte';

afterEach(async () => {
  cleanup();
  await setLocale('en');
});

describe('ProfileButton', () => {
  it.each([
    ['icon', 'en', 'Switch profile: Ann'],
    ['row', 'en', 'Switch profile: Ann'],
    ['row', 'fr', 'Changer de profil: Ann'],
    ['row', 'ar', 'تبديل الملف الشخصي: Ann'],
  ] as const)('the %s variant in %s is labelled for what it does and whose it is', async (variant, locale, label) => {
    await setLocale(locale);
    const { container } = render(ProfileButton, { variant });
    await tick();
    const button = container.querySelector('button')!;
    expect([button.getAttribute('aria-label'), button.title]).toEqual([label, label.split(':')[0]]);
    button.click();
    expect(fake.openProfiles).toHaveBeenLastCalledWith('pick');
  });
});
