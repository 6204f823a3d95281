import { afterEach, describe, expect, it, vi } from 'vitest';
import { SignInMissingError, classifyProviderError, providerErrorMessage, renderProviderError, type ProviderErrorInput } from './provider-error';

const named = (name: string, message: string) => Object.assign(new Error(message), { name });

describe('classifyProviderError', () => {
  const cases: Array<[string, ProviderErrorInput, { kind: string; httpStatus?: number }]> = [
    ['403 beats a payload that accepts the login', { httpStatus: 403, payload: { user_info: { auth: 1 } } }, { kind: 'auth_rejected', httpStatus: 403 }],
    ['a refused login at HTTP 200 carries no status', { httpStatus: 200, payload: { user_info: { auth: '0' } } }, { kind: 'auth_rejected' }],
    ['numeric auth 0', { payload: { user_info: { auth: 0 } } }, { kind: 'auth_rejected' }],
    ['401 from the response', { response: { status: 401 } }, { kind: 'auth_rejected', httpStatus: 401 }],
    ['404', { httpStatus: 404 }, { kind: 'not_found', httpStatus: 404 }],
    ['429', { httpStatus: 429 }, { kind: 'rate_limited', httpStatus: 429 }],
    ['503 from the error', { error: Object.assign(new Error('x'), { status: 503 }) }, { kind: 'server_error', httpStatus: 503 }],
    ['418', { httpStatus: 418 }, { kind: 'http_error', httpStatus: 418 }],
    ['302 falls through to the TypeError', { httpStatus: 302, error: new TypeError('boom') }, { kind: 'unreachable' }],
    ['AbortError', { error: named('AbortError', 'The operation was aborted') }, { kind: 'timeout' }],
    ['timed out text', { error: new Error('Request timed out after 12s') }, { kind: 'timeout' }],
    ['cors text', { error: new Error('Blocked by CORS policy') }, { kind: 'cors' }],
    ['crossorigin text', { error: new Error('crossorigin refused') }, { kind: 'cors' }],
    ['failed to fetch text', { error: new Error('Failed to fetch') }, { kind: 'unreachable' }],
    ['truncated JSON', { error: new SyntaxError('Unexpected end of JSON input') }, { kind: 'bad_response' }],
    ['an account whose sign-in was not kept', { error: named('SignInMissingError', 'sign-in missing') }, { kind: 'sign_in_missing' }],
    ['a bare string', { error: 'weird' }, { kind: 'unknown' }],
    ['nothing at all', {}, { kind: 'unknown' }],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    const cls = classifyProviderError(input);
    expect(cls.kind).toBe(expected.kind);
    expect(cls.httpStatus).toBe(expected.httpStatus);
  });

  it('keeps the message as raw, cut to 200 characters for unknown failures', () => {
    expect(classifyProviderError({ error: new Error('Failed to fetch') }).raw).toBe('Failed to fetch');
    expect(classifyProviderError({ error: new Error('z'.repeat(500)) }).raw).toHaveLength(200);
  });
});

describe('providerErrorMessage', () => {
  it.each([
    [{ kind: 'http_error' as const, httpStatus: 418 }, 'The server returned HTTP 418.'],
    [{ kind: 'server_error' as const, httpStatus: 502 }, 'The server returned an error (HTTP 502).'],
    [{ kind: 'timeout' as const }, "The server didn't respond in time."],
    [null, "Something went wrong, but we couldn't tell what."],
  ])('%j', (cls, text) => {
    expect(providerErrorMessage(cls)).toBe(text);
  });
});

describe('renderProviderError', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  function mount(options: Parameters<typeof renderProviderError>[1]) {
    const host = document.createElement('div');
    host.append(document.createElement('span'));
    document.body.append(host);
    renderProviderError(host, options);
    return host;
  }

  it('names the provider, falls back without one, and keeps outside text out of markup', () => {
    const host = mount({ kind: 'movies', detail: '<img src=x onerror=alert(1)>' });
    expect(host.classList.contains('provider-error-host')).toBe(true);
    expect(host.children).toHaveLength(1);
    expect(host.querySelector('.provider-error__title')?.textContent).toBe("Can't reach this provider");
    expect(host.querySelector('.provider-error__sub')?.textContent).toContain('movie library');
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('.provider-error__detail')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(host.querySelector('.provider-error__settings')?.getAttribute('href')).toBe('/settings');

    const named = mount({ providerName: '  <b>Acme</b> ', kind: 'EPG' });
    expect(named.querySelector('.provider-error__title')?.textContent).toBe("Can't reach <b>Acme</b>");
    expect(named.querySelector('b')).toBeNull();
    expect(named.querySelector('.provider-error__sub')?.textContent).toContain('TV schedule');
    expect(named.querySelector('.provider-error__detail')).toBeNull();
  });

  it('runs one retry at a time and restores the button once it settles', async () => {
    let finish!: () => void;
    const onRetry = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const host = mount({ onRetry });
    const button = host.querySelector<HTMLButtonElement>('.provider-error__retry')!;
    button.click();
    button.click();
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    expect(host.querySelector('.provider-error--retrying')).not.toBeNull();
    expect(host.querySelector('.provider-error__retry-label')?.textContent).toBe('Retrying');
    finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(button.disabled).toBe(false);
    expect(host.querySelector('.provider-error--retrying')).toBeNull();
    expect(host.querySelector('.provider-error__retry-label')?.textContent).toBe('Try again');
  });

  it('offers to sign in again, not a retry, for an account whose sign-in was not kept', () => {
    const onRetry = vi.fn();
    const host = mount({ providerName: 'Pelu TV', kind: 'channels', error: new SignInMissingError(), onRetry });
    expect(host.querySelector('.provider-error__title')?.textContent).toBe('Sign in to Pelu TV again');
    expect(host.querySelector('.provider-error__detail')?.textContent).toContain("sign-in wasn't kept");
    const action = host.querySelector<HTMLAnchorElement>('.provider-error__actions a');
    expect([action?.textContent, action?.getAttribute('href')]).toEqual(['Sign in again', '/login?again']);
    expect(host.querySelector('button')).toBeNull();
    expect(document.activeElement).toBe(action);

    // Any other failure keeps the retry, with its detail taken from the error.
    const other = mount({ error: new TypeError('Failed to fetch'), onRetry });
    expect(other.querySelector('.provider-error__detail')?.textContent).toBe("Couldn't reach the server.");
    other.querySelector<HTMLButtonElement>('.provider-error__retry')!.click();
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it('re-enables at once when the retry throws', () => {
    const host = mount({
      onRetry: () => {
        throw new Error('no');
      },
    });
    const button = host.querySelector<HTMLButtonElement>('.provider-error__retry')!;
    button.click();
    expect(button.disabled).toBe(false);
  });
});
