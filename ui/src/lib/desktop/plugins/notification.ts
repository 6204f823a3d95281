/**
 * Page side of the notification plugin (desktop notifications). The desktop asks no
 * permission, so the queries answer "granted"; a notification may be scheduled once for a
 * later date and cancelled by id until then.
 */
import { invoke } from '../bridge';

export type Permission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  id?: number;
  title: string;
  body?: string;
  /** An icon name of the desktop theme, or an image path. */
  icon?: string;
  /** Shown once at that date instead of now. */
  schedule?: { at: Date; allowWhileIdle?: boolean };
}

export interface PendingNotification {
  id: number;
  title: string;
  body: string;
}

export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke('plugin:notification|is_permission_granted', {})) === true;
}

export async function requestPermission(): Promise<Permission> {
  return (await invoke('plugin:notification|request_permission', {})) as Permission;
}

export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const o = typeof options === 'string' ? { title: options } : options;
  const { schedule, ...rest } = o;
  const wire: Record<string, unknown> = { ...rest };
  if (schedule) wire.schedule = { at: { date: schedule.at.toISOString(), allowWhileIdle: !!schedule.allowWhileIdle } };
  await invoke('plugin:notification|notify', { options: wire });
}

/** Cancels scheduled notifications that have not been shown yet. */
export async function cancel(ids: number[]): Promise<void> {
  await invoke('plugin:notification|cancel', { notifications: ids });
}

export async function pending(): Promise<PendingNotification[]> {
  return (await invoke('plugin:notification|get_pending', {})) as PendingNotification[];
}

/** Takes shown notifications off the screen. */
export async function removeActive(ids: number[]): Promise<void> {
  await invoke('plugin:notification|remove_active', { notifications: ids.map((id) => ({ id })) });
}
