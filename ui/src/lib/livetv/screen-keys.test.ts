// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { playerKey, screenKey, type KeyContext, type KeyPress } from './screen-keys';

const press = (key: string, over: Partial<KeyPress> = {}): KeyPress => ({ key, keyCode: 0, ctrlKey: false, altKey: false, metaKey: false, ...over });
const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({ typing: false, hasDigits: false, fullScreenZap: () => false, ...over });

describe('the live screen keys', () => {
  it.each<[string, KeyPress, Partial<KeyContext>, unknown]>([
    ['a digit starts a number', press('7'), {}, { kind: 'digit', digit: '7' }],
    ['a digit typed in the search box is the box\'s', press('7'), { typing: true }, null],
    ['Enter takes a number being typed', press('Enter'), { hasDigits: true }, { kind: 'commit-digits' }],
    ['Escape drops it', press('Escape'), { hasDigits: true }, { kind: 'cancel-digits' }],
    ['Enter with no number is the list\'s or the player\'s', press('Enter'), {}, { kind: 'other', key: 'Enter' }],
    ['"]" is the next channel', press(']'), {}, { kind: 'zap', by: 1, reason: 'user' }],
    ['"[" the one before', press('['), {}, { kind: 'zap', by: -1, reason: 'user' }],
    ['the remote\'s channel up', press('ChannelUp'), {}, { kind: 'zap', by: 1, reason: 'channel-key' }],
    ['a remote the engine does not name: channel down by its code', press('Unidentified', { keyCode: 167 }), {}, { kind: 'zap', by: -1, reason: 'channel-key' }],
    ['another unnamed key is not a channel key', press('Unidentified', { keyCode: 12 }), {}, { kind: 'other', key: 'Unidentified' }],
    ['up in full screen on a TV zaps', press('ArrowUp'), { fullScreenZap: () => true }, { kind: 'zap', by: 1, reason: 'channel-key' }],
    ['up elsewhere moves in the list', press('ArrowUp'), {}, { kind: 'other', key: 'ArrowUp' }],
    ['backslash recalls the channel before', press('\\'), {}, { kind: 'recall' }],
    ['Ctrl+Alt+backslash too (AltGr keyboards)', press('\\', { ctrlKey: true, altKey: true }), {}, { kind: 'recall' }],
    ['Ctrl with another key is the shell\'s', press(']', { ctrlKey: true }), {}, null],
    ['a capital letter is compared in lower case', press('M'), {}, { kind: 'other', key: 'm' }],
  ])('%s', (_what, e, c, want) => {
    expect(screenKey(e, ctx(c))).toEqual(want);
  });

  it('asks whether up zaps only for up and down', () => {
    let asked = 0;
    const c = ctx({ fullScreenZap: () => (asked++, false) });
    for (const key of ['ArrowLeft', ' ', ']', 'ArrowDown']) screenKey(press(key), c);
    expect(asked).toBe(1);
  });

  it.each<[string, unknown]>([
    [' ', { kind: 'toggle-play' }],
    ['m', { kind: 'mute' }],
    ['f', { kind: 'fullscreen' }],
    ['j', { kind: 'seek', by: -1 }],
    ['MediaFastForward', { kind: 'seek', by: 1 }],
    ['x', null],
  ])('the player key %j', (key, want) => {
    expect(playerKey(key)).toEqual(want);
  });
});
