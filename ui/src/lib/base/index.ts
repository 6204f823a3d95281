/**
 * The floor of the interface: pieces every area may use, importing no area themselves.
 */
export { canDecodeHevc, canUseClearKey, hevcCodecOf, isHevcCodec, mediaSourceTypeTest, parseClearKeys, resetCapabilityProbes } from './capabilities';
export { $, el } from './dom';
export { deviceId, randomUuid } from './device';
export * from './events';
export { handOff, type HandOff } from './handoff';
export { inspect, inspectNote, type InspectorView } from './test-views';
export {
  basicSplitUrlCredentials,
  buildLiveStreamUrl,
  endpointMapHosts,
  playerServices,
  providePlayerServices,
  resetPlayerServices,
  type Credentials,
  type PlayerServices,
  type StreamAccount,
} from './player-services';
export {
  DEFAULT_PROFILE_ID,
  activeProfileId,
  keepKey,
  profileScopedKey,
  readKey,
  removeKey,
  writeKey,
  type StorageKind,
} from './storage';
export {
  foldSearchText,
  matchScore,
  mergeUniqueItems,
  normalizeSearchText,
  refoldSearchText,
  stripTrailingSlashes,
  type KindAndId,
} from './text';
export { APP_VERSION, PRODUCT_NAME } from './version';
export {
  MIN_ROW_PX,
  OVERSCAN,
  OVERSCAN_PERF,
  VirtualList,
  rowHeightFor,
  skeletonCount,
  visibleRange,
  type Range,
  type VirtualListOptions,
} from './virtual-list';
