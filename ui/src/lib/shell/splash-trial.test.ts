import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRIAL_DIALOG_ID, fetchCompositingState, initCompositingTrialPrompt } from './splash-trial';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36';

let calls: Array<[string, unknown]> = [];
let answers: Record<string, () => unknown>;

function host(ua: string, shell = true): void {
  Object.defineProperty(navigator, 'userAgent', { configurable: true, get: () => ua });
  if (shell) {
    vi.stubGlobal('__NK_BRIDGE__', {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        const answer = answers[cmd];
        if (!answer) throw new Error(`OTHER:no ${cmd}`);
        return answer();
      },
      listen: async () => () => {},
    });
  }
}

const trialState = (trialActive: boolean) => ({
  platformSupported: true,
  detection: 'ok',
  setting: 'fast',
  active: true,
  envOverride: null,
  trialActive,
});

const dialog = () => document.getElementById(TRIAL_DIALOG_ID) as HTMLDialogElement | null;
const commands = () => calls.map(([c]) => c).filter((c) => c !== 'plugin:log|log');
const toastTitles = () => Array.from(document.querySelectorAll('.nk-toast__title')).map((e) => e.textContent);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  calls = [];
  answers = { compositing_state: () => trialState(true), compositing_set: () => null, 'plugin:process|restart': () => null };
  document.documentElement.setAttribute('data-splash-done', '');
  document.body.innerHTML = '';
});

afterEach(() => {
  delete (navigator as { userAgent?: unknown }).userAgent;
  document.documentElement.removeAttribute('data-splash-done');
  document.body.innerHTML = '';
});

describe('compositing state', () => {
  it.each([
    ['Windows desktop shell', WINDOWS, true],
    ['Android host', ANDROID, true],
    ['Linux outside the desktop shell', LINUX, false],
  ])('%s never asks the backend', async (_name, ua, shell) => {
    host(ua, shell);
    await expect(fetchCompositingState()).resolves.toBeNull();
    await initCompositingTrialPrompt();
    expect(calls).toEqual([]);
    expect(dialog()).toBeNull();
  });

  it('a failed query is logged and reads as null', async () => {
    host(LINUX);
    answers.compositing_state = () => {
      throw new Error('OTHER:boom');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(fetchCompositingState()).resolves.toBeNull();
    expect(String(warn.mock.calls[0]?.[0])).toContain('[compositing] state fetch failed:');
  });
});

describe('trial prompt', () => {
  it('stays away when no trial runs', async () => {
    host(LINUX);
    answers.compositing_state = () => trialState(false);
    await initCompositingTrialPrompt();
    expect(dialog()).toBeNull();
  });

  it('opens once, labelled by its heading, with plain-text buttons', async () => {
    host(LINUX);
    await initCompositingTrialPrompt();
    await initCompositingTrialPrompt();
    expect(document.querySelectorAll(`#${TRIAL_DIALOG_ID}`)).toHaveLength(1);
    const d = dialog()!;
    expect(d.open).toBe(true);
    expect(d.getAttribute('aria-labelledby')).toBe(`${TRIAL_DIALOG_ID}-title`);
    expect(document.getElementById(`${TRIAL_DIALOG_ID}-title`)?.textContent).toBe('Keep faster rendering?');
    expect(Array.from(d.querySelectorAll('button')).map((b) => b.textContent)).toEqual(['Switch back', 'Keep']);
  });

  it.each([
    // button, set answer, expected commands, toast, relaunch failure logged
    ['keep', 'ok', ['compositing_set'], 'Faster rendering kept.'],
    ['keep', 'fail', ['compositing_set'], "Couldn't save the rendering setting."],
    ['switch-back', 'ok', ['compositing_set', 'plugin:process|restart'], undefined],
    ['switch-back', 'fail', ['compositing_set'], "Couldn't save the rendering setting."],
  ])('%s with the setting %s', async (role, outcome, expected, toastText) => {
    host(LINUX);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (outcome === 'fail') {
      answers.compositing_set = () => {
        throw new Error('OTHER:disk');
      };
    }
    await initCompositingTrialPrompt();
    calls = [];
    dialog()!.querySelector<HTMLButtonElement>(`[data-role='${role}']`)!.click();
    await settle();
    await settle();
    expect(commands()).toEqual(expected);
    expect(calls[0][1]).toEqual({ setting: role === 'keep' ? 'fast' : 'safe' });
    // The dialog never stays open after a choice, whatever came of it.
    expect(dialog()).toBeNull();
    expect(toastTitles()).toEqual(toastText ? [toastText] : []);
  });

  it('a click on the backdrop closes it without a change', async () => {
    host(LINUX);
    await initCompositingTrialPrompt();
    calls = [];
    dialog()!.click();
    await settle();
    expect(dialog()).toBeNull();
    // Log lines of the cases before may still be on their way to the backend: no command.
    expect(commands()).toEqual([]);
  });

  it('a failed relaunch is logged', async () => {
    host(LINUX);
    delete answers['plugin:process|restart'];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await initCompositingTrialPrompt();
    dialog()!.querySelector<HTMLButtonElement>("[data-role='switch-back']")!.click();
    await settle();
    await settle();
    expect(warn.mock.calls.some((c) => String(c[0]).includes('[compositing] relaunch failed:'))).toBe(true);
  });
});
