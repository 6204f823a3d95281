/** The programme guide: data, matching, catch-up addresses, the programme dialog, and the guide page. */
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
export { catchupHandOver } from './grid';
export { initGuidePage } from './grid';
export { initMappingDialogs } from './mapping';
