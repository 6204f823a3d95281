/**
 * The floor of the interface: pieces every area may use, importing no area themselves.
 */
export { inspect, type InspectorView } from './inspect';
