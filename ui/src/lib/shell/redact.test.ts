// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { redactLogText } from './redact';

describe('redactLogText', () => {
  it.each([
    // URL user information
    ['http://alice:s3cret@h.tv:8080/get.php', 'http://***@h.tv:8080/get.php'],
    ['see //bob@host and //x/y@z', 'see //***@host and //x/y@z'],
    // credential query values (key keeps its case; other keys untouched)
    [
      'http://u:p@h/get.php?username=alice&password=s3cret&type=m3u_plus',
      'http://***@h/get.php?username=***&password=***&type=m3u_plus',
    ],
    ['?USER=a&Pass=b&token=c&auth=d&key=e&api_key=f&apikey=g', '?USER=***&Pass=***&token=***&auth=***&key=***&api_key=***&apikey=***'],
    ['?password=&next=1', '?password=***&next=1'],
    ['password=abc#frag and token=x y', 'password=***#frag and token=*** y'],
    ['monkey=1&x_key=2&x-key=3', 'monkey=1&x_key=2&x-key=***'],
    // stream path credentials
    ['http://h/live/alice/s3cret/123.ts', 'http://h/live/<redacted>/<redacted>/123.ts'],
    ['http://h/MOVIE/alice/s3cret/9.mkv', 'http://h/MOVIE/<redacted>/<redacted>/9.mkv'],
    ['http://h/timeshift/a/b/60/2024-01-01:10-00/5.ts', 'http://h/timeshift/<redacted>/<redacted>/60/2024-01-01:10-00/5.ts'],
    ['http://h/hlsr/tok/a/b/c.m3u8', 'http://h/hlsr/<redacted>/<redacted>/b/c.m3u8'],
    ['http://h/movie/alice/9.mkv', 'http://h/movie/alice/9.mkv'],
    // added: compound token keys
    ['?access_token=abc&api_token=def&refreshToken=ghi&client_secret=jkl', '?access_token=***&api_token=***&refreshToken=***&client_secret=***'],
    // added: credentials in JSON text
    ['{"username":"alice","password":"s\\"3","type":"m3u"}', '{"username":"***","password":"***","type":"m3u"}'],
    ['{"pin": 1234, "access_token" : "t"}', '{"pin": "***", "access_token" : "***"}'],
    ['{"key":"nk_prefs","name":"Dune"}', '{"key":"nk_prefs","name":"Dune"}'],
    // added: Xtream short live paths
    ['http://h.tv:8080/alice/secret/123.ts', 'http://h.tv:8080/<redacted>/<redacted>/123.ts'],
    ['GET http://h/alice/secret/123 failed', 'GET http://h/<redacted>/<redacted>/123 failed'],
    ['http://a:b@h/alice/secret/77.m3u8', 'http://***@h/<redacted>/<redacted>/77.m3u8'],
    ['https://cdn.example/images/2024/12.jpg?x', 'https://cdn.example/images/2024/12.jpg?x'],
    ['https://cdn.example/a/b/c/123.ts', 'https://cdn.example/a/b/c/123.ts'],
    // added: bearer tokens
    ['Authorization: Bearer eyJhbGciOi.abc-def', 'Authorization: Bearer ***'],
    // nothing to mask
    ['[nk:player] stalled at 12.5s', '[nk:player] stalled at 12.5s'],
  ])('%s', (input, want) => {
    expect(redactLogText(input)).toBe(want);
  });

  it.each([
    [null, ''],
    [undefined, ''],
    [42, '42'],
    [{ toString: () => 'http://u:p@h/' }, 'http://***@h/'],
  ])('converts %s to text first', (value, want) => {
    expect(redactLogText(value)).toBe(want);
  });

  it('is stable when applied twice', () => {
    const once = redactLogText('http://u:p@h/live/a/b/1.ts?token=x {"password":"y"} http://h/a/b/2.ts');
    expect(redactLogText(once)).toBe(once);
  });
});
