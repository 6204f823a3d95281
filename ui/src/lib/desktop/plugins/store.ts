/**
 * Page side of the key-value store plugin: named JSON files in the application data folder
 * (".xtream.creds.json"). Every page that loads a file shares one copy in the backend, so a
 * value set on one page is read on the next before it is saved; `save` writes the file, and
 * the backend also writes what is left unsaved when the program ends. Every call is
 * asynchronous and rejects on failure.
 */
import { invoke } from '../bridge';

export interface StoreOptions {
  /** Values for keys the file does not hold, and what `reset` goes back to. */
  defaults?: Record<string, unknown>;
  /** Save by itself this many milliseconds after the last change (true: 100 ms). */
  autoSave?: boolean | number;
  /** Start empty instead of reading the file. */
  createNew?: boolean;
  /** When the file is already loaded, replace its defaults with these. */
  overrideDefaults?: boolean;
}

export class Store {
  constructor(readonly rid: number) {}

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = (await invoke('plugin:store|get', { rid: this.rid, key })) as [T, boolean];
    return exists ? value : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value: value === undefined ? null : value });
  }
  async has(key: string): Promise<boolean> {
    return (await invoke('plugin:store|has', { rid: this.rid, key })) as boolean;
  }
  /** Whether the key was there. */
  async delete(key: string): Promise<boolean> {
    return (await invoke('plugin:store|delete', { rid: this.rid, key })) as boolean;
  }
  async keys(): Promise<string[]> {
    return (await invoke('plugin:store|keys', { rid: this.rid })) as string[];
  }
  async values<T = unknown>(): Promise<T[]> {
    return (await invoke('plugin:store|values', { rid: this.rid })) as T[];
  }
  async entries<T = unknown>(): Promise<[string, T][]> {
    return (await invoke('plugin:store|entries', { rid: this.rid })) as [string, T][];
  }
  async length(): Promise<number> {
    return (await invoke('plugin:store|length', { rid: this.rid })) as number;
  }
  async clear(): Promise<void> {
    await invoke('plugin:store|clear', { rid: this.rid });
  }
  async reset(): Promise<void> {
    await invoke('plugin:store|reset', { rid: this.rid });
  }
  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
  /** Reads the file again, dropping unsaved changes. */
  async reload(): Promise<void> {
    await invoke('plugin:store|reload', { rid: this.rid });
  }
  /** Lets go of this page's handle; the store itself stays loaded. */
  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

/** Opens a store file by name: a plain file name, no folders. */
export async function load(path: string, options?: StoreOptions): Promise<Store> {
  const rid = (await invoke('plugin:store|load', { path, options: options ?? {} })) as number;
  return new Store(rid);
}

/** The store of that file when some page has loaded it, else null. */
export async function getStore(path: string): Promise<Store | null> {
  const rid = (await invoke('plugin:store|get_store', { path })) as number | null;
  return typeof rid === 'number' ? new Store(rid) : null;
}
