// The request records as the pages send them, and the status records and
// event payloads as the pages receive them.
#include "warmup/internal.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::warmup {

using decode::Fields;
using decode::invalid_type;

std::string_view kind_text(WarmupKind kind) {
  switch (kind) {
    case WarmupKind::Live: return "live";
    case WarmupKind::Vod: return "vod";
    case WarmupKind::Series: return "series";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind lacks its case.
  return "live";
}

void from(const Json& v, WarmupKind& out) {
  // The type check comes first because get_ref needs a JSON string. The match is exact: "Live" is
  // rejected, and out then keeps its old value.
  if (!v.is_string()) invalid_type(v, "enum WarmupKind");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "live") out = WarmupKind::Live;
  else if (s == "vod") out = WarmupKind::Vod;
  else if (s == "series") out = WarmupKind::Series;
  else throw Mismatch("unknown variant `" + s + "`, expected one of `live`, `vod`, `series`");
}

void from(const Json& v, WarmupCandidate& out) {
  // The number given to Fields equals the count of req and opt calls and must change with them. A
  // record may also arrive as an array in field order, so the order of the fields is part of the
  // format.
  Fields f(v, "WarmupCandidate", 4);
  f.req("url", out.url);
  f.opt("authorization", out.authorization);
  f.opt("userAgent", out.user_agent);
  f.req("mirrorIndex", out.mirror_index);
  f.finish();
}

void from(const Json& v, WarmupStepSpec& out) {
  Fields f(v, "WarmupStepSpec", 3);
  f.req("name", out.name);
  f.req("emitBytes", out.emit_bytes);
  f.req("candidates", out.candidates);
  f.finish();
}

void from(const Json& v, WarmupKindSpec& out) {
  Fields f(v, "WarmupKindSpec", 2);
  f.req("kind", out.kind);
  f.req("steps", out.steps);
  f.finish();
}

void from(const Json& v, WarmupJobSpec& out) {
  // Nothing here rejects an empty list or a repeated kind: warmup_job_task ends an empty job at
  // once, and first_kind finds just the first of two equal kinds.
  Fields f(v, "WarmupJobSpec", 4);
  f.req("playlistId", out.playlist_id);
  f.req("force", out.force);
  f.req("timeoutMs", out.timeout_ms);
  f.req("kinds", out.kinds);
  f.finish();
}

namespace {

Json files_json(const std::vector<StagedFile>& files) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& f : files) list.push_back(Json{{"step", f.step}, {"path", f.path}});
  return list;
}

}  // namespace

Json to_json(const WarmupKindStatus& s) {
  // The caller holds the slot's lock, as snapshot does. The optionals are tested for presence, not
  // value, so winning mirror 0 is sent as 0 and a missing winner as null.
  return Json{{"kind", kind_text(s.kind)},
              {"state", s.state},
              {"bytes", s.bytes},
              {"totalBytes", s.total_bytes},
              {"winningMirrorIndex", s.winning_mirror_index ? Json(*s.winning_mirror_index) : Json(nullptr)},
              {"stagedFiles", files_json(s.staged_files)},
              {"error", s.error ? Json(*s.error) : Json(nullptr)}};
}

// ---- events ------------------------------------------------------------------------

void WarmupEmitter::send(std::string_view event, const Json& payload) const {
  // A default-constructed emitter holds an empty function, and calling that would throw.
  if (!broadcast_) return;
  try {
    // The callback runs on the calling thread, so a slow one holds up the task that reports.
    broadcast_(event, payload);
  } catch (...) {
    // A window that cannot take the event does not stop the job.
  }
}

void WarmupEmitter::emit_progress(const std::string& job_id, const std::string& playlist_id, WarmupKind kind,
                                  std::uint64_t bytes, std::uint64_t total_bytes) const {
  send(kProgressEvent, Json{{"jobId", job_id},
                            {"playlistId", playlist_id},
                            {"kind", kind_text(kind)},
                            {"bytes", bytes},
                            {"totalBytes", total_bytes}});
}

void WarmupEmitter::emit_kind_done(const std::string& job_id, const std::string& playlist_id, WarmupKind kind,
                                   std::uint32_t winning_mirror_index, const std::vector<StagedFile>& files) const {
  send(kKindDoneEvent, Json{{"jobId", job_id},
                            {"playlistId", playlist_id},
                            {"kind", kind_text(kind)},
                            {"winningMirrorIndex", winning_mirror_index},
                            {"stagedFiles", files_json(files)}});
}

void WarmupEmitter::emit_kind_error(const std::string& job_id, const std::string& playlist_id, WarmupKind kind,
                                    const std::string& error) const {
  send(kKindErrorEvent,
       Json{{"jobId", job_id}, {"playlistId", playlist_id}, {"kind", kind_text(kind)}, {"error", error}});
}

void WarmupEmitter::emit_done(const std::string& job_id, const std::string& playlist_id) const {
  // The payload carries no outcome: kinds may have failed, which the page learns from their own
  // events or the status.
  send(kDoneEvent, Json{{"jobId", job_id}, {"playlistId", playlist_id}});
}

}  // namespace app_lib::warmup
