import { describe, expect, it, vi } from 'vitest';

const clip = vi.hoisted(() => ({ text: '' }));
vi.mock('../shell/clipboard', () => ({ writeClipboardText: async (s: string) => void (clip.text = s) }));
vi.mock('./stream-probe', async (orig) => ({
  ...(await orig<typeof import('./stream-probe')>()),
  diagnoseStream: async (url: string, onUpdate: (r: unknown) => void) => {
    const report = {
      url, startedAt: 1, finishedAt: 2, appOrigin: '', secureContext: false, mixedContent: false,
      head: { ok: false, status: 0, statusText: '', contentType: '', contentLength: 0, latencyMs: 5, method: 'HEAD', error: `<img src=x> ${url} failed` },
      playlist: null, firstSegment: null, webviewProbe: { skipped: true, target: url }, error: '',
    };
    onUpdate(report);
    return report;
  },
}));
vi.mock('../base/capabilities', async (original) => ({
  ...(await original<typeof import('../base/capabilities')>()),
  canDecodeHevc: () => false,
  hevcCodecOf: () => null,
}));

import { fmtDuration, fmtSize, openStreamDiagnostic } from './stream-dialog';

describe('stream test dialog', () => {
  it.each([
    [0, '-'], [512, '512 B'], [1536, '1.5 KB'], [3_145_728, '3.0 MB'],
  ])('size %i reads %s', (n, text) => expect(fmtSize(n)).toBe(text));
  it.each([
    [undefined, '-'], [950, '950 ms'], [1250, '1.25s'],
  ])('duration %s reads %s', (ms, text) => expect(fmtDuration(ms)).toBe(text));

  it('shows errors masked and as text, skips the browser stage, and copies a masked report', async () => {
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.setAttribute('open', ''); };
    const url = 'http://127.0.0.1:9/live/bob/hunter2/1.ts';
    openStreamDiagnostic({ url, title: '<b>News</b>' });
    const dialog = document.getElementById('stream-diagnostic-dialog')!;
    await vi.waitFor(() => expect(dialog.querySelector('.sd-verdict')?.textContent).toContain("Couldn't reach the stream"));
    expect(dialog.querySelector('img')).toBeNull();
    expect(dialog.querySelector('b')).toBeNull();
    expect(dialog.querySelector('.sd-title')?.textContent).toBe('<b>News</b>');
    expect(dialog.textContent).not.toContain('hunter2');
    const stages = [...dialog.querySelectorAll('.sd-stage')].map((s) => s.textContent);
    expect(stages[3]).toContain('Skipped');
    dialog.querySelector<HTMLButtonElement>('.sd-copy')!.click();
    await vi.waitFor(() => expect(clip.text).not.toBe(''));
    expect(clip.text).not.toContain('hunter2');
    expect(JSON.parse(clip.text).head.method).toBe('HEAD');

    openStreamDiagnostic({ url });
    expect(document.querySelectorAll('#stream-diagnostic-dialog')).toHaveLength(1);
  });
});
