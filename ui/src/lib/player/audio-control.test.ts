import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAudioControl } from './audio-control';
import type { AudioTrackSource } from './types';

/** A switcher stand-in: selecting makes the track active and tells the subscribers. */
function fakeSource(labels: string[]) {
  let active = 0;
  const subscribers = new Set<() => void>();
  const source: AudioTrackSource = {
    list: () => labels.map((label, i) => ({ id: `mkv:${i + 1}`, label, language: null, active: i === active })),
    select: vi.fn((id: string) => {
      active = Number(id.slice(4)) - 1;
      subscribers.forEach((fn) => fn());
    }),
    subscribe: (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    dispose: () => {},
  };
  return { source, subscribers, setLabels: (next: string[]) => ((labels = next), subscribers.forEach((fn) => fn())) };
}

let container: HTMLElement;
beforeEach(() => {
  document.body.replaceChildren();
  container = document.body.appendChild(document.createElement('div'));
});

const root = () => container.querySelector<HTMLElement>('.nk-audio-control')!;
const button = () => container.querySelector<HTMLButtonElement>('.nk-audio-button')!;
const menu = () => container.querySelector<HTMLElement>('.nk-audio-menu')!;
const items = () => Array.from(container.querySelectorAll<HTMLButtonElement>('.nk-audio-menu__item'));

describe('audio track button', () => {
  it.each<[string, string[] | null, boolean]>([
    ['no source', null, true],
    ['a single track', ['English'], true],
    ['two tracks', ['English', 'French'], false],
  ])('with %s it is hidden: %s', (_name, labels, hidden) => {
    const control = createAudioControl(container);
    control.setSource(labels ? fakeSource(labels).source : null);
    expect(root().hidden).toBe(hidden);
  });

  it('lists the tracks as text, marks the active one, and hands the choice back', () => {
    const { source } = fakeSource(['English', '<img src=x onerror=alert(1)>']);
    const control = createAudioControl(container);
    control.setSource(source);
    button().click();
    expect(menu().hidden).toBe(false);
    expect(button().getAttribute('aria-expanded')).toBe('true');
    expect(items().map((b) => [b.textContent, b.getAttribute('aria-checked')])).toEqual([
      ['English', 'true'],
      ['<img src=x onerror=alert(1)>', 'false'],
    ]);
    expect(menu().querySelector('img')).toBeNull();
    items()[1].click();
    expect(source.select).toHaveBeenCalledWith('mkv:2');
    expect(menu().hidden).toBe(true);
    expect(items().map((b) => b.getAttribute('aria-checked'))).toEqual(['false', 'true']);
  });

  it('redraws when the source reports a change, and hides when fewer than two tracks remain', () => {
    const fake = fakeSource(['English', 'French']);
    const control = createAudioControl(container);
    control.setSource(fake.source);
    button().click();
    fake.setLabels(['English', 'French', 'German']);
    expect(items()).toHaveLength(3);
    fake.setLabels(['English']);
    expect(root().hidden).toBe(true);
    expect(menu().hidden).toBe(true);
  });

  it('a click elsewhere or Escape closes the list', () => {
    const control = createAudioControl(container);
    control.setSource(fakeSource(['English', 'French']).source);
    button().click();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(menu().hidden).toBe(true);
    button().click();
    menu().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(menu().hidden).toBe(true);
  });

  it('a replaced source is no longer listened to; destroy removes the button', () => {
    const first = fakeSource(['English', 'French']);
    const second = fakeSource(['Spanish', 'Italian']);
    const control = createAudioControl(container);
    control.setSource(first.source);
    control.setSource(second.source);
    expect(first.subscribers.size).toBe(0);
    expect(items().map((b) => b.textContent)).toEqual(['Spanish', 'Italian']);
    control.destroy();
    expect(second.subscribers.size).toBe(0);
    expect(container.querySelector('.nk-audio-control')).toBeNull();
  });
});
