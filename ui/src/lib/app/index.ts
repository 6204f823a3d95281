/** The top of the interface: only the page layout imports it. */
import { startShell } from '../shell/index';
import { wireAreas } from './services';

export { shellServices, wireAreas } from './services';

/** The layout's start: the areas' services are handed down, then the shell starts with them. */
export function startApp(): void {
  wireAreas();
  startShell();
}
