// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { inspect, inspectNote } from './test-views';

afterEach(() => {
  delete (globalThis as { __nkInspector?: unknown }).__nkInspector;
});

describe('the test inspector', () => {
  it('without the hook a screen builds no view, no note, and nothing is kept', () => {
    let built = 0;
    inspect('screen', () => {
      built++;
      return {};
    });
    inspectNote('screen.step', () => {
      built++;
      return {};
    });
    expect(built).toBe(0);
    expect((globalThis as { __nkInspector?: unknown }).__nkInspector).toBeUndefined();
  });

  it('with the hook the latest view of a name is the one read', () => {
    const views = new Map<string, Record<string, () => unknown>>();
    (globalThis as { __nkInspector?: unknown }).__nkInspector = { register: (n: string, v: Record<string, () => unknown>) => views.set(n, v) };
    inspect('screen', () => ({ phase: () => 'tuning' }));
    inspect('screen', () => ({ phase: () => 'playing' }));
    expect(views.get('screen')?.phase()).toBe('playing');
  });

  it("notes a step's facts to a hook that takes notes, and to one that does not, nothing", () => {
    const notes: unknown[] = [];
    (globalThis as { __nkInspector?: unknown }).__nkInspector = { register: () => {}, note: (n: string, f: unknown) => notes.push([n, f]) };
    inspectNote('screen.step', () => ({ shown: 3 }));
    (globalThis as { __nkInspector?: unknown }).__nkInspector = { register: () => {} };
    inspectNote('screen.step', () => ({ shown: 4 }));
    expect(notes).toEqual([['screen.step', { shown: 3 }]]);
  });
});
