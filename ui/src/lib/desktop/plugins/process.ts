/** Page side of the process plugin: ending or restarting the program. */
import { invoke } from '../bridge';

export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

/** Ends the program (its exit handling runs) and starts it again. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
