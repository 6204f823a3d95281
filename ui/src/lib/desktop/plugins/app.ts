/** Page side of the application family: the program's name, version and identifier. */
import { invoke } from '../bridge';

export const getName = () => invoke('plugin:app|name', {}) as Promise<string>;
export const getVersion = () => invoke('plugin:app|version', {}) as Promise<string>;
export const getIdentifier = () => invoke('plugin:app|identifier', {}) as Promise<string>;
/** The version of the desktop framework itself. */
export const getFrameworkVersion = () => invoke('plugin:app|framework_version', {}) as Promise<string>;
