// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { handOff } from './handoff';

describe('handOff', () => {
  it('holds a call made before the hand-off until the services arrive', async () => {
    const seam = handOff<{ name: string }>();
    expect(seam.now()).toBeNull();
    let got: string | null = null;
    const early = seam.get().then((s) => (got = s.name));
    await Promise.resolve();
    expect(got).toBeNull();
    seam.provide({ name: 'real' });
    await early;
    expect(got).toBe('real');
  });

  it('answers at once once handed down, and a later hand-off replaces the services', async () => {
    const seam = handOff<{ name: string }>();
    seam.provide({ name: 'first' });
    expect((await seam.get()).name).toBe('first');
    seam.provide({ name: 'stand-in' });
    expect([(await seam.get()).name, seam.now()?.name]).toEqual(['stand-in', 'stand-in']);
  });
});
