import { EVENTS } from '../base/index';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GLIDE_CLASS, isFocusGlideOn, isGlideEligible, resetFocusGlide, startFocusGlide } from './focus-glide';
import { setPerfMode } from './settings';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function place(el: Element, x: number, y: number, w: number, h: number): void {
  const rect = { x, y, left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, toJSON: () => ({}) };
  Object.defineProperty(el, 'getBoundingClientRect', { configurable: true, value: () => rect });
}

const glide = () => document.querySelector<HTMLElement>(`.${GLIDE_CLASS}`);
const $ = (id: string) => document.getElementById(id) as HTMLElement;

function stubWidth(wide: boolean): void {
  vi.stubGlobal('matchMedia', (q: string) => ({
    matches: q.includes('min-width') ? wide : false,
    media: q,
    addEventListener() {},
    removeEventListener() {},
  }));
}

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = `
    <button id="a">A</button>
    <button id="b">B</button>
    <button id="huge">Huge</button>
    <section id="region" tabindex="-1"><button id="inner">Inner</button></section>
    <div data-focus-glide="off"><button id="quiet">Quiet</button></div>
  `;
  place($('a'), 10, 20, 100, 40);
  place($('b'), 10, 80, 120, 40);
  place($('huge'), 0, 0, 900, 40);
  place($('region'), 0, 0, 300, 300);
  place($('inner'), 0, 200, 100, 40);
  place($('quiet'), 0, 300, 100, 40);
});

afterEach(() => {
  resetFocusGlide();
  localStorage.clear();
  document.documentElement.removeAttribute('data-perf-mode');
});

describe('eligibility', () => {
  it.each([
    ['a button', 'a', true],
    ['a page section', 'region', false],
    ['an element under data-focus-glide="off"', 'quiet', false],
  ])('%s: %s', (_name, id, expected) => {
    expect(isGlideEligible($(id))).toBe(expected);
  });

  it.each(['BODY', 'MAIN', 'ASIDE', 'ARTICLE', 'NAV', 'HEADER', 'FOOTER'])('%s is never framed', (tag) => {
    expect(isGlideEligible(tag === 'BODY' ? document.body : document.createElement(tag))).toBe(false);
  });

  it('a detached element is not framed unless it sits in an open dialog', () => {
    expect(isGlideEligible(document.createElement('button'))).toBe(false);
  });
});

describe('glide', () => {
  it('is never installed on a narrow viewport', () => {
    stubWidth(false);
    startFocusGlide();
    expect(isFocusGlideOn()).toBe(false);
  });

  it('follows the focus on the next frame', async () => {
    stubWidth(true);
    startFocusGlide();
    $('a').focus();
    await frame();
    const g = glide()!;
    expect(g.getAttribute('aria-hidden')).toBe('true');
    expect(g.dataset.visible).toBe('true');
    expect(g.style.transform).toBe('translate(10px, 20px)');
    expect(g.style.width).toBe('100px');
    // No computed radius in the fixture: the fallback, and never below 8.
    expect(parseFloat(g.style.borderRadius)).toBeGreaterThanOrEqual(8);

    $('b').focus();
    await frame();
    expect(g.style.transform).toBe('translate(10px, 80px)');
  });

  it.each([
    ['a page section', 'region'],
    ['an element wider than 720 pixels', 'huge'],
    ['an element under data-focus-glide="off"', 'quiet'],
  ])('hides instead of framing %s', async (_name, id) => {
    stubWidth(true);
    startFocusGlide();
    $('a').focus();
    await frame();
    $(id).focus();
    await frame();
    expect(glide()!.dataset.visible).toBe('false');
  });

  it('follows the focused element when a language switch moves it', async () => {
    stubWidth(true);
    startFocusGlide();
    $('a').focus();
    await frame();
    // Right to left: the same button now sits at the other edge.
    place($('a'), 890, 20, 100, 40);
    document.dispatchEvent(new CustomEvent(EVENTS.localeChanged, { detail: { code: 'ar' } }));
    await frame();
    expect(glide()!.style.transform).toBe('translate(890px, 20px)');
  });

  it('stays hidden after a mouse movement until a navigation key', async () => {
    stubWidth(true);
    startFocusGlide();
    $('a').focus();
    await frame();
    document.dispatchEvent(new Event('pointermove', { bubbles: true }));
    expect(glide()!.dataset.visible).toBe('false');
    $('b').focus();
    await frame();
    expect(glide()!.dataset.visible).toBe('false');

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    $('a').focus();
    await frame();
    expect(glide()!.dataset.visible).toBe('true');
  });

  it('follows performance mode: off when it is switched on, back when it is switched off', async () => {
    stubWidth(true);
    startFocusGlide();
    expect(isFocusGlideOn()).toBe(true);
    setPerfMode(true);
    expect(isFocusGlideOn()).toBe(false);
    setPerfMode(false);
    expect(isFocusGlideOn()).toBe(true);
  });

  it('starts switched off when performance mode is stored', () => {
    stubWidth(true);
    localStorage.setItem('nk_perf_mode', '1');
    startFocusGlide();
    expect(isFocusGlideOn()).toBe(false);
  });
});
