// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatElapsed, guessAudioFormat, icyInfo } from './radio';

describe('guessAudioFormat', () => {
  it.each<[string, string | null]>([
    ['http://radio.test/stream.aac', 'AAC'],
    ['http://radio.test/live.m4a', 'AAC'],
    ['http://radio.test/opus', 'Opus'],
    ['http://radio.test/x.ogg', 'OGG'],
    ['http://radio.test/hifi.flac', 'FLAC'],
    ['http://radio.test/;stream.mp3', 'MP3'],
    ['http://radio.test/mp3stream', null],
    ['', null],
  ])('%s', (text, format) => expect(guessAudioFormat(text)).toBe(format));
});

describe('icyInfo', () => {
  it.each<[string, Record<string, string>, string, string | null, string[], string | null]>([
    ['bit rate with an AAC content type', { 'content-type': 'audio/aacp', 'icy-br': '128' }, 'http://r.test/s', null, ['AAC · 128k'], null],
    ['bit rate alone', { 'content-type': 'application/octet-stream', 'icy-br': '64' }, 'http://r.test/s', null, ['64k'], null],
    ['format from the address, genre from the category', { 'content-type': 'audio/x-unknown' }, 'http://r.test/s.flac', 'Jazz', ['FLAC', 'Jazz'], null],
    ['genre header wins', { 'icy-genre': 'Rock', 'content-type': 'audio/mpeg' }, 'http://r.test/s', 'Jazz', ['MP3', 'Rock'], null],
    ['a description that repeats the name is dropped', { 'icy-name': 'Radio One', 'icy-description': 'radio one' }, 'http://r.test/s', null, [], null],
    ['a description of its own', { 'icy-name': 'Radio One', 'icy-description': 'Hits all day' }, 'http://r.test/s', null, [], 'Hits all day'],
  ])('%s', (_n, headers, address, category, tags, description) => {
    expect(icyInfo(new Headers(headers), address, category)).toEqual({ tags, description });
  });
});

describe('formatElapsed', () => {
  it.each<[number, string]>([
    [0, '0:00'],
    [65, '1:05'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
  ])('%s s', (s, text) => expect(formatElapsed(s)).toBe(text));
});
