/** The programme guide: data, matching, catch-up addresses, the programme dialog, and the guide page's state. */
export { EPG_LOADED_EVENT, EPG_OFFSET_CHANGED_EVENT, EPG_SOURCE_STATUS_EVENT, HAS_DATA_KEY, clearEpgCache, currentAndNext, epgOffsetSetting, epgSourcesFor, fnv1aHex, getEpgData, guideToSourceTime, inferEpgOffset, loadEpg, setEpgOffsetSetting, sourceToGuideTime, type EpgData, type EpgSource, type EpgSourceStatus } from './data';
export { parseXmltvInWorker } from './worker-client';
export { hasExplicitTimezone, parseXmltv, parseXmltvMainThread, parseXmltvTime, type EpgProgramme, type XmltvResult } from './xmltv';
export { buildNameIndex, lookupNameIndex, normalizeChannelName } from './names';
export { epgMatchKind, listEpgChannels, resolveEpgChannelId, type EpgChannelEntry, type EpgMatchKind } from './match';
export {
  XTREAM_CATCHUP_PROFILE,
  archiveDays,
  buildCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupProfile,
  expandCatchupTemplate,
  hasCatchup,
  isReplayable,
  parseXtreamLiveUrl,
  timeshiftMinutes,
  xtreamServerOffsetMs,
  type CatchupChannel,
  type CatchupProfile,
  type CatchupTimes,
  type XtreamLiveAddress,
  type XtreamTimeshiftRequest,
} from './catchup';
export { openProgrammeDialog, type ProgrammeDialogInput } from './dialog';
export { initMappingDialogs } from './mapping';
export {
  CHANNEL_PX,
  GRID_MIN_PX,
  MAX_CHANNELS,
  ROW_PX,
  TRACK_PX,
  catchupHandOver,
  keyTarget,
  nearestSpan,
  rowScrollTop,
  visibleRows,
} from './grid';
export {
  channelLine,
  nowLineLeft,
  nowScrollLeft,
  programmeCells,
  programmeDialogInput,
  rulerLabels,
  skeletonRows,
  type ProgrammeCell,
} from './grid-view';
export { GuideScreen, type GuideDeps, type GuideRow, type GuideState, type GuideStatus } from './guide-screen';
export { openGuidePage, type GuidePage } from './guide-page';
