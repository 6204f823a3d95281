/**
 * The words and order of the live TV screen's panels and menus, apart from their markup:
 * the playback logic names message keys, these turn them into what the views show.
 */
import type { FailurePanel } from './context';

export interface PanelAction {
  /** The action's message key, also the button's data-action for the tests and styles. */
  action: string;
  text: string;
  primary: boolean;
  run: () => void;
}

export interface FailureView {
  /** Empty for the panel of a released channel, which has neither title nor reason. */
  title: string;
  channel: string;
  reason: { text: string; kind: string } | null;
  actions: PanelAction[];
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The panel as shown: texts in the active language, the primary actions first. */
export function failureView(p: FailurePanel, t: Translate): FailureView {
  const ordered = [...p.buttons.filter((b) => b.primary), ...p.buttons.filter((b) => !b.primary)];
  return {
    title: p.title ? t(p.title) : '',
    channel: p.channelName,
    reason: p.reason ? { text: t(p.reason, p.reasonParams), kind: p.reason } : null,
    actions: ordered.map((b) => ({
      action: b.label,
      // The HEVC offer comes from a desktop helper that may run before its words are loaded.
      text: b.label === 'hevc.enable' ? t(b.label) || 'Enable HEVC playback' : t(b.label),
      primary: b.primary,
      run: b.run,
    })),
  };
}
