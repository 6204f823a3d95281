/**
 * A native side for the downloads tests: a small vault that answers the vault commands from
 * its own containers, records every call, and sends the vault's events on demand.
 */
import { vi } from 'vitest';

export interface FakeContainer {
  id: string;
  bytes: number;
  total: number;
  complete: boolean;
  active: boolean;
  unreadable?: boolean;
}

export interface FakeVault {
  calls: { cmd: string; args: Record<string, unknown> }[];
  containers: Map<string, FakeContainer>;
  of(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  /** Commands that reject with this text. */
  failing: Map<string, string>;
  /** What vault_key_status answers. */
  key: { keyError: string | null; keyInStore: boolean };
}

export function fakeVault(initial: FakeContainer[] = []): FakeVault {
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const containers = new Map(initial.map((c) => [c.id, { ...c }]));
  const calls: FakeVault['calls'] = [];
  const failing = new Map<string, string>();
  const key: FakeVault['key'] = { keyError: null, keyInStore: true };
  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case 'vault_list':
        return [...containers.values()].map((c) => ({ ...c }));
      case 'vault_key_status':
        return { ...key };
      case 'vault_start':
      case 'vault_cancel':
      case 'vault_hold':
        return null;
      case 'vault_remove':
        containers.delete(String(args.id));
        return null;
      case 'vault_play':
        return { url: `http://127.0.0.1:4567/${'a'.repeat(32)}/stream.${String(args.extension)}` };
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  };
  window.__NK_BRIDGE__ = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const refusal = failing.get(cmd);
      if (refusal) throw new Error(refusal);
      return answer(cmd, args);
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    }),
  };
  return {
    key,
    calls,
    containers,
    failing,
    of: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) => {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
  };
}
