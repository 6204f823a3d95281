import '@testing-library/svelte/vitest';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const fake = vi.hoisted(() => ({ search: vi.fn(), send: vi.fn(), toasts: [] as string[] }));
vi.mock('../../lib/operator/requests', async (orig) => ({
  ...(await orig<typeof import('../../lib/operator/requests')>()),
  searchRequestCatalog: fake.search,
  sendContentRequest: fake.send,
  listMyRequests: async () => [],
}));
vi.mock('../../lib/shell/toasts', () => ({
  toast: (o: { title: string }) => fake.toasts.push(o.title),
  toastError: (s: string) => fake.toasts.push(`error:${s}`),
  toastSuccess: (s: string) => fake.toasts.push(`ok:${s}`),
}));

import RequestsView from './RequestsView.svelte';

beforeEach(() => {
  vi.useFakeTimers();
  fake.search.mockReset();
  fake.search.mockResolvedValue([{ type: 'SERIES', tmdbId: 1, name: '<i>Show</i>', year: 2020 }]);
  fake.send.mockReset();
  fake.toasts = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('RequestsView', () => {
  it('sends nothing for one character and searches "ab" once after 300 ms', async () => {
    const { container } = render(RequestsView);
    const input = container.querySelector<HTMLInputElement>('.req-search')!;
    await fireEvent.input(input, { target: { value: 'a' } });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fake.search).not.toHaveBeenCalled();
    await fireEvent.input(input, { target: { value: 'ab' } });
    await vi.advanceTimersByTimeAsync(299);
    expect(fake.search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await tick();
    expect(fake.search).toHaveBeenCalledTimes(1);
    expect(fake.search).toHaveBeenCalledWith('ab');
    expect(container.querySelector('i')).toBeNull();
    expect(container.querySelector('.req-meta')?.textContent).toBe('2020 · Series');
  });

  it('turns a daily-limit refusal into its toast', async () => {
    fake.send.mockResolvedValue({ kind: 'dailyLimit' });
    const { container } = render(RequestsView);
    await fireEvent.input(container.querySelector('.req-search')!, { target: { value: 'show' } });
    await vi.advanceTimersByTimeAsync(300);
    await tick();
    await fireEvent.click(container.querySelector('.req-candidate')!);
    await fireEvent.click(container.querySelector('.req-submit')!);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.send).toHaveBeenCalledWith({ type: 'SERIES', tmdbId: 1, name: '<i>Show</i>', year: 2020 });
    expect(fake.toasts).toEqual(["error:You've used today's request. Try again tomorrow."]);
  });
});
