/**
 * The desktop program as the pages reach it through the bridge, for the interface's tests:
 * the credential store, the key-value store files and the HTTP client plugin, each kept in
 * memory and open to inspection.
 */
import { vi } from 'vitest';

export interface FakeRequest {
  method: string;
  url: string;
  headers: Headers;
  body: string | null;
}

export interface FakeAnswer {
  status: number;
  headers?: Record<string, string>;
  body?: string;
}

export type HttpHandler = (req: FakeRequest) => FakeAnswer | Promise<FakeAnswer>;

export interface FakeDesktop {
  /** Credential store records by key. */
  vault: Map<string, string>;
  /** Key-value store files by name: what the pages set, and what was last saved. */
  stores: Map<string, Map<string, unknown>>;
  saved: Map<string, Map<string, unknown>>;
  requests: FakeRequest[];
  commands: string[];
  invoke: ReturnType<typeof vi.fn>;
}

const toBase64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const fromBase64 = (b64: string | null) => (b64 ? Buffer.from(b64, 'base64').toString('utf8') : null);

export function installFakeDesktop(http: HttpHandler = () => ({ status: 404 })): FakeDesktop {
  const vault = new Map<string, string>();
  const stores = new Map<string, Map<string, unknown>>();
  const saved = new Map<string, Map<string, unknown>>();
  const requests: FakeRequest[] = [];
  const commands: string[] = [];
  const rids = new Map<number, string>();
  const answers = new Map<number, FakeAnswer & { url: string }>();
  let nextRid = 1;

  const invoke = vi.fn(async (cmd: string, a: Record<string, any> = {}) => {
    commands.push(cmd);
    switch (cmd) {
      case 'credential_read':
        return vault.get(a.key) ?? null;
      case 'credential_write':
        vault.set(a.key, a.secret);
        return null;
      case 'credential_delete':
        return vault.delete(a.key);
      case 'credential_clear':
        vault.clear();
        return null;
      case 'credential_status':
        return { keeping: 'keyring' };
      case 'plugin:store|load': {
        const rid = nextRid++;
        rids.set(rid, a.path);
        if (!stores.has(a.path)) stores.set(a.path, new Map(saved.get(a.path) ?? []));
        return rid;
      }
      case 'plugin:store|get': {
        const s = stores.get(rids.get(a.rid)!)!;
        return [s.has(a.key) ? structuredClone(s.get(a.key)) : null, s.has(a.key)];
      }
      case 'plugin:store|set':
        stores.get(rids.get(a.rid)!)!.set(a.key, structuredClone(a.value));
        return null;
      case 'plugin:store|delete':
        return stores.get(rids.get(a.rid)!)!.delete(a.key);
      case 'plugin:store|keys':
        return [...stores.get(rids.get(a.rid)!)!.keys()];
      case 'plugin:store|save': {
        const path = rids.get(a.rid)!;
        saved.set(path, new Map(stores.get(path)!));
        return null;
      }
      case 'plugin:http|fetch': {
        const c = a.clientConfig;
        const req: FakeRequest = { method: c.method, url: c.url, headers: new Headers(c.headers), body: fromBase64(c.data) };
        requests.push(req);
        const rid = nextRid++;
        answers.set(rid, { ...(await http(req)), url: c.url });
        return rid;
      }
      case 'plugin:http|fetch_send': {
        const ans = answers.get(a.rid)!;
        return { status: ans.status, statusText: '', url: ans.url, headers: Object.entries(ans.headers ?? {}), rid: a.rid };
      }
      case 'plugin:http|fetch_read_body': {
        const ans = answers.get(a.rid)!;
        const data = toBase64(ans.body ?? '');
        ans.body = '';
        return { data, done: true };
      }
      case 'plugin:http|fetch_cancel':
      case 'plugin:http|fetch_cancel_body':
        return null;
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  });
  window.__NK_BRIDGE__ = { invoke, listen: vi.fn(async () => () => {}) };
  return { vault, stores, saved, requests, commands, invoke };
}

/** Everything the pages keep outside the credential store, as one text to search. */
export function plainStorage(desktop: FakeDesktop): string {
  const files = [...desktop.stores.values(), ...desktop.saved.values()].map((m) => JSON.stringify([...m]));
  return [JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage }), document.cookie, ...files].join('\n');
}

export function removeFakeDesktop(): void {
  delete window.__NK_BRIDGE__;
}
