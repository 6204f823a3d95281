// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { backScreen, pinDigits, refusalMessage, tileAction } from './gate';
import { ProfileError, type Profile } from './profiles';

const p = (id: string, hasPin = false, isKids = false): Profile => ({ id, name: id, avatar: 'avatar-01', isKids, hasPin });

describe('gate', () => {
  it.each([
    ['12a3', '123'],
    ['1234', '1234'],
    ['٫12 34 5', '1234'],
    ['', ''],
  ])('the PIN field turns %j into %j', (typed, kept) => expect(pinDigits(typed)).toBe(kept));

  it.each([
    [61_000, '2'],
    [10_000, '1'],
    [0, '1'],
  ])('a lock-out with %i ms left says %s minutes', (left, m) => {
    expect(refusalMessage(new ProfileError('pin-locked-out', undefined, 1000 + left), 1000)).toContain(m);
  });

  it.each([
    [{ status: 500 }, 'profiles.failed'],
    [new TypeError('Failed to fetch'), 'profiles.offline'],
  ])('an unmapped failure %o reads as %s', (err, key) => {
    expect(refusalMessage(err)).toBe(refusalMessage(key === 'profiles.failed' ? { status: 1 } : new Error()));
  });

  it.each([
    ['a locked profile asks for its PIN', p('b', true), p('a'), false, 'ask-pin'],
    ['the active locked profile, not forced, switches', p('a', true), p('a', true), false, 'switch'],
    ['the active locked profile, forced, asks', p('a', true), p('a', true), true, 'ask-pin'],
    ['leaving kids for a profile without PIN asks for the code', p('b'), p('k', false, true), false, 'ask-code'],
    ['leaving kids for a locked profile asks for its PIN', p('b', true), p('k', false, true), false, 'ask-pin'],
    ['kids to kids switches', p('k2', false, true), p('k', false, true), false, 'switch'],
  ])('%s', (_n, chosen, active, forced, action) => expect(tileAction(chosen, active, forced)).toBe(action));

  it.each([
    ['newPin', 'edit', false, 'form'],
    ['forgot', 'kidsExit', false, 'pick'],
    ['forgot', 'enter', false, 'pin'],
    ['pin', 'enter', false, 'pick'],
    ['pin', 'edit', false, 'manage'],
    ['form', 'edit', true, 'pick'],
    ['form', 'edit', false, 'manage'],
    ['manage', 'enter', false, 'pick'],
    ['pick', 'enter', false, 'close'],
  ] as const)('back from %s (%s, creating %s) goes to %s', (screen, purpose, creating, to) =>
    expect(backScreen(screen, purpose, creating)).toBe(to));
});
