/** Views mounted by a test into a box of their own, let go after each test (`afterEach(letGo)`). */
import type { Component } from 'svelte';
import { mountView, type Mounted } from '../lib/livetv/mounted.svelte';

const shown: Mounted<Record<string, unknown>>[] = [];

export function show<P extends Record<string, unknown>>(component: Component<any>, props: P): { view: Mounted<P>; box: HTMLElement } {
  const box = document.createElement('div');
  document.body.appendChild(box);
  const view = mountView(component, box, props);
  shown.push(view as unknown as Mounted<Record<string, unknown>>);
  return { view, box };
}

export function letGo(): void {
  for (const v of shown.splice(0)) v.destroy();
  document.body.replaceChildren();
}
