import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger, BUILTIN_DISCORD_CLIENT_ID } from '../shell/index';
import { clearRichPresence, resetPresenceForTests, setIdleRichPresence, setRichPresence } from './presence';
import { fakeBridge, markDesktop } from './test-bridge';

function desktop(answers: Parameters<typeof fakeBridge>[0] = {}) {
  const bridge = fakeBridge({ discord_set_activity: () => null, discord_clear: () => null, ...answers });
  markDesktop();
  resetPresenceForTests();
  return bridge;
}

const playing = { playlistId: 'p1', details: 'Watching News', state: 'Live TV', startTimestamp: 1_700_000_000_999 };

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__NK_BRIDGE__;
  markDesktop(false);
  resetPresenceForTests();
});

describe('where presence is published at all', () => {
  it.each([
    ['outside the program', false, true],
    ['in the program on a page without the desktop marker', true, false],
  ])('%s nothing is sent', async (_, bridge, marker) => {
    const b = fakeBridge({ discord_set_activity: () => null });
    if (!bridge) delete window.__NK_BRIDGE__;
    markDesktop(marker);
    resetPresenceForTests();
    await setRichPresence(playing);
    await setIdleRichPresence({ area: 'Movies' });
    await clearRichPresence();
    expect(b.calls).toEqual([]);
  });
});

describe('setRichPresence', () => {
  it('shapes the arguments: whole seconds, empty texts as null, two buttons at most', async () => {
    const b = desktop();
    const buttons = [1, 2, 3].map((n) => ({ label: `b${n}`, url: `https://x.test/${n}` }));
    await setRichPresence({ ...playing, details: '', largeImage: 'https://img.test/logo.png', buttons });
    expect(b.of('discord_set_activity').map((c) => c.args)).toEqual([
      {
        clientId: BUILTIN_DISCORD_CLIENT_ID,
        details: null,
        stateText: 'Live TV',
        largeImage: 'https://img.test/logo.png',
        largeText: null,
        smallImage: null,
        smallText: null,
        startTimestamp: 1_700_000_000,
        buttons: buttons.slice(0, 2),
      },
    ]);
  });

  it('sends no start time for 0 and an empty list for no buttons', async () => {
    const b = desktop();
    await setRichPresence({ playlistId: 'p1', details: 'x', startTimestamp: 0, buttons: [] });
    expect(b.of('discord_set_activity')[0].args).toMatchObject({ startTimestamp: null, buttons: [] });
  });

  it.each([
    ['a muted id', '["p1"]', 'p1', 0],
    ['a muted number matched as text', '[7, 8]', '7', 0],
    ['another playlist', '["p2"]', 'p1', 1],
    ['a mute list that is not JSON', '[p1', 'p1', 1],
    ['a mute value that is not a list', '{"p1":1}', 'p1', 1],
  ])('%s: %s sends %i', async (_, muted, id, sent) => {
    const b = desktop();
    localStorage.setItem('nk_discord_muted', muted);
    await setRichPresence({ ...playing, playlistId: id });
    expect(b.of('discord_set_activity')).toHaveLength(sent);
  });

  it('sends nothing without a playlist id, and uses the stored application id when there is one', async () => {
    const b = desktop();
    await setRichPresence({ ...playing, playlistId: '' });
    expect(b.calls).toEqual([]);
    localStorage.setItem('nk_discord_client_id', '42');
    await setRichPresence(playing);
    expect(b.of('discord_set_activity')[0].args.clientId).toBe('42');
  });

  it('skips a repeat, also one made while the first is in flight; a new application id sends again', async () => {
    const b = desktop();
    await Promise.all([setRichPresence(playing), setRichPresence(playing)]);
    await setRichPresence(playing);
    expect(b.of('discord_set_activity')).toHaveLength(1);
    localStorage.setItem('nk_discord_client_id', '42');
    await setRichPresence(playing);
    expect(b.of('discord_set_activity')).toHaveLength(2);
  });

  it('warns once per run of failures, and sends the same description again after a failure', async () => {
    let fail = true;
    const b = desktop({
      discord_set_activity: () => {
        if (fail) throw new Error('pipe closed');
        return null;
      },
    });
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    await setRichPresence(playing);
    await setRichPresence(playing);
    await setIdleRichPresence({ area: 'Movies' });
    expect(b.of('discord_set_activity')).toHaveLength(3);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[nk:discord] set_activity failed:');
    fail = false;
    await setRichPresence(playing);
    fail = true;
    await setRichPresence({ ...playing, state: 'Other' });
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe('setIdleRichPresence', () => {
  it.each([
    [{ area: 'Movies', playlistTitle: 'Home' }, 'Browsing Movies', 'Home'],
    [{ area: '', playlistTitle: '' }, 'Browsing the catalog', 'Idle'],
    [{}, 'Browsing the catalog', 'Idle'],
  ])('%o reads "%s" / "%s"', async (d, details, state) => {
    const b = desktop();
    await setIdleRichPresence(d);
    expect(b.of('discord_set_activity')[0].args).toEqual({
      clientId: BUILTIN_DISCORD_CLIENT_ID,
      details,
      stateText: state,
      largeImage: 'logo',
      largeText: 'Pelu TV',
      smallImage: null,
      smallText: null,
      startTimestamp: null,
      buttons: [],
    });
  });

  it('is muted with its playlist, but sent without one', async () => {
    const b = desktop();
    localStorage.setItem('nk_discord_muted', '["p1"]');
    await setIdleRichPresence({ playlistId: 'p1', area: 'Movies' });
    expect(b.calls).toEqual([]);
    await setIdleRichPresence({ playlistId: '', area: 'Movies' });
    expect(b.of('discord_set_activity')).toHaveLength(1);
  });

  it('sends the same line once, and again after a clear, even a failed one', async () => {
    const b = desktop({
      discord_clear: () => {
        throw new Error('no client');
      },
    });
    const line = { playlistId: 'p1', playlistTitle: 'Home', area: 'Movies' };
    await setIdleRichPresence(line);
    await setIdleRichPresence(line);
    expect(b.of('discord_set_activity')).toHaveLength(1);
    await clearRichPresence();
    await setIdleRichPresence(line);
    expect(b.calls.map((c) => c.cmd)).toEqual(['discord_set_activity', 'discord_clear', 'discord_set_activity']);
  });
});
