// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { accessDenialCode, denialFromErrorText, denialVerdict } from './denial';
import { classifyFailure, isShakaError, shakaErrorText } from './errors';
import { providePlayerServices, resetPlayerServices } from '../base/index';

afterEach(() => resetPlayerServices());

/** shaka's bad-status error: address, status, response text, headers, request type. */
function badStatus(status: number, text = '', headers: Record<string, string> = {}, requestType = 1) {
  return { category: 1, code: 1001, severity: 1, data: ['https://s.example/live/a.ts', status, text, headers, requestType] };
}

describe('accessDenialCode', () => {
  it.each([
    // the operator's header, in any case, trimmed
    ['header, lower-case name', badStatus(403, 'Max connections', { 'x-pelu-deny': '  Geo_Blocked ' }), 'geo_blocked'],
    ['header, configured spelling', badStatus(403, '', { 'X-Pelu-Deny': 'DEVICE_LOCKED' }), 'device_locked'],
    ['empty header falls through to JSON', badStatus(403, '{"code":" Account_Expired "}', { 'x-pelu-deny': ' ' }), 'account_expired'],
    ['JSON code', badStatus(401, '{"code":"custom_thing"}'), 'custom_thing'],
    ['JSON without code falls through to words', badStatus(403, '{"message":"Account banned"}'), 'account_banned'],
    ['ip connection limit before connection limit', badStatus(403, 'IP connection limit reached'), 'ip_limit'],
    ['max connections', badStatus(403, 'Error: Max Connections'), 'max_connections'],
    ['maxconnection', badStatus(403, 'maxconnection=1'), 'max_connections'],
    ['too many connections', badStatus(403, 'too many connections'), 'max_connections'],
    ['connection limit', badStatus(403, 'connection limit'), 'max_connections'],
    ['account expired', badStatus(403, 'Your account expired'), 'account_expired'],
    ['account disabled', badStatus(403, 'account disabled'), 'account_disabled'],
    ['geo-blocked', badStatus(403, 'Geo-Blocked'), 'geo_blocked'],
    ['vpn', badStatus(403, 'VPN detected'), 'vpn_blocked'],
    ['proxy', badStatus(403, 'proxy not allowed'), 'vpn_blocked'],
    ['package', badStatus(403, 'Channel not included in your package'), 'not_in_package'],
    ['device locked', badStatus(403, 'device locked'), 'device_locked'],
    ['temporarily blocked', badStatus(403, 'temporarily blocked'), 'ip_blocked'],
    ['token words', badStatus(403, 'Token invalid or expired'), 'token_expired'],
    ['terminated', badStatus(403, 'Connection terminated by admin'), 'terminated'],
    ['bare 401', badStatus(401), 'token_expired'],
    ['bare 403', badStatus(403, 'nope'), 'forbidden'],
    ['wrapped in an event detail', { detail: badStatus(403, 'account banned') }, 'account_banned'],
  ])('%s', (_what, err, want) => {
    providePlayerServices({ denyHeader: () => 'X-Pelu-Deny' });
    expect(accessDenialCode(err)).toBe(want);
  });

  it.each([
    ['404', badStatus(404, 'max connections')],
    ['another code', { category: 1, code: 1002, data: ['u', null, 1] }],
    ['not a network error', { category: 3, code: 1001, data: ['u', 403] }],
    ['nothing', null],
  ])('none for %s', (_what, err) => {
    expect(accessDenialCode(err)).toBeNull();
  });

  it('without a configured header name the header is not read', () => {
    providePlayerServices({ denyHeader: () => '' });
    expect(accessDenialCode(badStatus(403, '', { 'x-pelu-deny': 'geo_blocked' }))).toBe('forbidden');
  });
});

describe('denial of a give-up detail', () => {
  it('geo block in the header: the message without retry', () => {
    providePlayerServices({ denyHeader: () => 'X-Pelu-Deny' });
    const detail = shakaErrorText(badStatus(403, '', { 'x-pelu-deny': ' Geo_Blocked ' }));
    expect(detail.startsWith('shaka:network:1001 [')).toBe(true);
    expect(denialFromErrorText(detail)).toBe('geo_blocked');
    expect(denialVerdict(detail)).toEqual({ key: 'detail.denied.geoBlocked', retry: false });
  });

  it.each([
    ['terminated offers a retry', shakaErrorText(badStatus(403, 'connection terminated')), { key: 'detail.denied.terminated', retry: true }],
    ['a code without a message', shakaErrorText(badStatus(403, 'nope')), null],
    ['another form', 'connection-limit', null],
    ['bad JSON', 'shaka:network:1001 [oops', null],
    ['JSON that is no list', 'shaka:network:1001 {"a":1}', null],
  ])('%s', (_what, detail, want) => {
    expect(denialVerdict(detail)).toEqual(want);
  });
});

describe('shaka error texts', () => {
  it.each([
    [{ category: 6, code: 6007, data: ['lic'] }, 'shaka:drm:6007 ["lic"]'],
    [{ category: 3, code: 3016, data: [] }, 'shaka:codec:3016'],
    [{ detail: { category: 1, code: 1002, data: ['u', {}, 1] } }, 'shaka:network:1002 ["u",{},1]'],
    [{ category: 4, code: 4000 }, 'shaka:4:4000'],
    [null, 'shaka: unknown error'],
  ])('%j', (err, want) => {
    expect(shakaErrorText(err)).toBe(want);
  });

  it('a shaka error has a code, a severity or a category', () => {
    expect(isShakaError({ severity: 1 })).toBe(true);
    expect(isShakaError({ detail: { code: 7000 } })).toBe(true);
    expect(isShakaError(new TypeError('x'))).toBe(false);
  });
});

describe('classifyFailure', () => {
  it.each([
    ['connection-limit', null, { stage: 'manifest', code: 'connection_limit' }],
    ['unsupported-format', null, { stage: 'decode', code: 'unsupported-format' }],
    ['unsupported-audio', {}, { stage: 'decode', code: 'unsupported-audio' }],
    ['x', badStatus(404, '', {}, 1), { stage: 'segment', code: 'shaka:1:1001:404' }],
    ['x', badStatus(403, '', {}, 0), { stage: 'manifest', code: 'shaka:1:1001:403' }],
    ['x', badStatus(500, '', {}, 2), { stage: 'drm', code: 'shaka:1:1001:500' }],
    ['x', badStatus(500, '', {}, 6), { stage: 'drm', code: 'shaka:1:1001:500' }],
    ['x', { category: 1, code: 1002, data: ['u', {}, 1] }, { stage: 'segment', code: 'shaka:1:1002' }],
    ['x', { category: 1, code: 1003, data: ['u', 0] }, { stage: 'manifest', code: 'shaka:1:1003' }],
    ['x', { category: 3, code: 3016 }, { stage: 'decode', code: 'shaka:3:3016' }],
    ['x', { category: 4, code: 4032 }, { stage: 'playlist', code: 'shaka:4:4032' }],
    ['x', { category: 6, code: 6007 }, { stage: 'drm', code: 'shaka:6:6007' }],
    ['x', { category: 7, code: 7000 }, { stage: 'other', code: 'shaka:7:7000' }],
    ['HttpStatusCodeInvalid: Not Found', null, { stage: 'other', code: 'HttpStatusCodeInvalid:' }],
    ['  ', null, { stage: 'other', code: 'unknown' }],
    [null, undefined, { stage: 'other', code: 'unknown' }],
    ['y'.repeat(100), null, { stage: 'other', code: 'y'.repeat(80) }],
  ])('%s %j', (detail, err, want) => {
    expect(classifyFailure(detail, err)).toEqual(want);
  });
});
