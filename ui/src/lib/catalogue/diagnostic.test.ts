import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const routes = new Map<string, () => Promise<Response> | Response>();
vi.mock('../net/fetch', () => ({
  providerFetch: vi.fn(async (address: string) => {
    const url = new URL(address);
    const route = routes.get(url.searchParams.get('action') ?? url.pathname);
    if (!route) throw new TypeError('Failed to fetch');
    return route();
  }),
}));

import { formatLatency, renderDiagnosticInto, runM3UDiagnostic, runXtreamDiagnostic, type DiagnosticStep } from './diagnostic';

const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status });
const text = (body: string, status = 200) => () => new Response(body, { status });
const account = { serverUrl: 'http://127.0.0.1:9', username: 'u', password: 'p' };
const activeInfo = json({ user_info: { auth: 1, status: 'Active', active_cons: '1', max_connections: '2' } });

function lists(live: () => Response, vod = json([{}, {}]), series = json({ series: [{}] })) {
  routes.set('get_live_streams', live);
  routes.set('get_vod_streams', vod);
  routes.set('get_series', series);
}

beforeEach(() => routes.clear());
afterEach(() => vi.useRealTimers());

describe('runXtreamDiagnostic: the account step', () => {
  it.each([
    ['a refused login', json({ user_info: { auth: '0' } }), 'fail', 'fail', 'The provider rejected the username or password.'],
    ['status in lower case', json({ user_info: { auth: 1, status: 'active' } }), 'warn', 'warn', 'The account is active.'],
    ['no status', json({ user_info: { auth: 1 } }), 'fail', 'fail', "The server's answer wasn't what we expected."],
    ['an HTML answer', text('<html>'), 'fail', 'fail', "The server's answer wasn't what we expected."],
    ['HTTP 403', text('', 403), 'fail', 'fail', "Couldn't sign in to the provider."],
  ])('%s', async (_name, answer, stepStatus, verdict, message) => {
    routes.set('get_account_info', answer);
    const result = await runXtreamDiagnostic(account);
    expect(result.steps).toHaveLength(1);
    expect(result.steps[0].status).toBe(stepStatus);
    expect(result.verdict).toBe(verdict);
    expect(result.verdictMessage).toBe(message);
  });

  it('records the class and status of a refused answer', async () => {
    routes.set('get_account_info', text('', 403));
    const [step] = (await runXtreamDiagnostic(account)).steps;
    expect(step).toMatchObject({ reason: 'auth_rejected', httpStatus: 403, detail: 'The username or password was rejected.' });
  });

  it('refuses an address that is not http(s) without a request', async () => {
    const result = await runXtreamDiagnostic({ ...account, serverUrl: 'javascript:alert(1)' });
    expect(result).toMatchObject({ verdict: 'fail', verdictMessage: "The server address isn't valid." });
    expect(result.steps[0]).toMatchObject({ labelKey: 'diagnostic.step.auth', status: 'fail', detail: 'URL is invalid.' });
  });

  it('fails as a time-out when the provider answers after 13 s', async () => {
    vi.useFakeTimers();
    routes.set('get_account_info', () => new Promise((r) => setTimeout(() => r(new Response('{}')), 13_000)));
    const run = runXtreamDiagnostic(account);
    await vi.advanceTimersByTimeAsync(13_000);
    const result = await run;
    expect(result.verdict).toBe('fail');
    expect(result.steps[0]).toMatchObject({ status: 'fail', reason: 'timeout', latencyMs: 12_000 });
  });
});

describe('runXtreamDiagnostic: the lists', () => {
  it('counts lists and objects holding one, and passes everything', async () => {
    routes.set('get_account_info', activeInfo);
    lists(json({ streams: [{}, {}, {}] }));
    const progress: DiagnosticStep[][] = [];
    const result = await runXtreamDiagnostic(account, { onProgress: (s) => progress.push(s) });
    expect(result.verdict).toBe('ok');
    const byName = Object.fromEntries(result.steps.map((s) => [s.labelKey, s]));
    expect(byName['diagnostic.step.auth'].detail).toBe('Account Active - using 1 of 2 connections.');
    expect(byName['diagnostic.step.live']).toMatchObject({ status: 'pass', count: 3, detail: '3 entries' });
    expect(byName['diagnostic.step.vod'].count).toBe(2);
    expect(byName['diagnostic.step.series'].count).toBe(1);
    expect(progress.map((p) => p.length)).toEqual([1, 2, 3, 4]);
  });

  it.each([
    ['an object without a list', json({ streams: 'none' })],
    ['a 500', text('', 500)],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('%s warns that step only and ends partial', async (_name, live) => {
    routes.set('get_account_info', activeInfo);
    lists(live as () => Response);
    const result = await runXtreamDiagnostic(account);
    expect(result.verdict).toBe('warn');
    expect(result.verdictMessage).toBe('Connection works, but some endpoints had issues.');
    expect(result.steps.filter((s) => s.status === 'warn').map((s) => s.labelKey)).toEqual(['diagnostic.step.live']);
  });
});

describe('runM3UDiagnostic', () => {
  it.each([
    ['not http', 'ftp://x/list.m3u', undefined, 'fail', "The server address isn't valid."],
    ['an HTML page', 'http://127.0.0.1/list', text('<!doctype html><p>hi</p>'), 'fail', "The server's answer wasn't what we expected."],
    ['HTTP 404', 'http://127.0.0.1/list', text('', 404), 'fail', "Couldn't download the playlist."],
    ['a playlist', ' HTTP://127.0.0.1/list ', text('#EXTM3U\n#EXTINF:-1,A\na\n#extinf :0,B\nb\n'), 'ok', 'Everything works.'],
  ])('%s', async (_name, address, answer, verdict, message) => {
    if (answer) routes.set('/list', answer);
    const result = await runM3UDiagnostic(address);
    expect(result.verdict).toBe(verdict);
    expect(result.verdictMessage).toBe(message);
  });

  it('counts every EXTINF marker of the text', async () => {
    routes.set('/list', text(`#EXTM3U\n${'#EXTINF:-1,x\nu\n'.repeat(600)}`));
    const result = await runM3UDiagnostic('http://127.0.0.1/list');
    expect(result.steps.map((s) => s.status)).toEqual(['pass', 'pass']);
    expect(result.steps[1].count).toBe(600);
  });
});

describe('rendering', () => {
  it.each([
    [950, '950ms'],
    [1250, '1.3s'],
    [undefined, ''],
  ])('latency %s reads %j', (ms, shown) => {
    expect(formatLatency(ms)).toBe(shown);
  });

  it('swaps the tone classes, settles after running and keeps details as text', () => {
    const host = document.createElement('div');
    host.className = 'keep';
    renderDiagnosticInto(host, { verdict: 'running', verdictMessage: '…', steps: [] });
    expect(host.classList.contains('nk-diag--running')).toBe(true);
    renderDiagnosticInto(host, {
      verdict: 'fail',
      verdictMessage: 'x',
      steps: [{ labelKey: 'diagnostic.step.auth', status: 'fail', latencyMs: 950, detail: '<b>no</b>' }],
    });
    expect(host.getAttribute('data-diagnostic-verdict')).toBe('fail');
    expect(host.classList.contains('nk-diag--running')).toBe(false);
    expect(host.classList.contains('nk-diag--fail')).toBe(true);
    expect(host.classList.contains('keep')).toBe(true);
    expect(host.querySelector('.nk-diag__icon--settle')).not.toBeNull();
    expect(host.querySelector('b')).toBeNull();
    expect(host.querySelector('.nk-diag__name')?.textContent).toBe('Authenticate');
    expect(host.querySelector('.nk-diag__latency')?.textContent).toBe('950ms');
  });
});
