/**
 * The floor of the interface: pieces every area may use, importing no area themselves.
 */
export { inspect, inspectNote, type InspectorView } from './inspect';
