// The front of a Matroska file: EBML header, Segment, and the Segment's
// children up to the first Cluster, read for the track list and the scale.
#include "matroska/ebml.hpp"
#include "matroska/matroska.hpp"

namespace app_lib::matroska {

namespace {

using ebml::Vint;

// One element header inside [0, n) at `pos`; its payload range is cut to n
// (an unknown size runs to n).
struct Element {
  std::uint64_t id = 0;
  std::size_t start = 0;  // payload
  std::size_t end = 0;    // payload end, within the enclosing bytes
  std::uint64_t stated_end = 0;  // where the next element would start
  bool unknown = false;
};

// None when the header does not lie wholly inside the bytes or begins with 0x00.
std::optional<Element> read_element(const unsigned char* p, std::size_t n, std::size_t pos) {
  if (pos >= n) return std::nullopt;
  const Vint id = ebml::read_id(p + pos, n - pos);
  if (!id.ok()) return std::nullopt;
  const Vint size = ebml::read_size(p + pos + id.len, n - pos - id.len);
  if (!size.ok()) return std::nullopt;
  Element e;
  e.id = id.value;
  e.start = pos + id.len + size.len;
  e.unknown = size.unknown;
  // Sizes reach 2^56-1 and positions stay far below 2^63: no overflow.
  e.stated_end = size.unknown ? n : e.start + size.value;
  e.end = e.stated_end > n ? n : static_cast<std::size_t>(e.stated_end);
  return e;
}

std::string_view payload_of(std::string_view bytes, const Element& e) {
  return bytes.substr(e.start, e.end - e.start);
}

// The last TimestampScale of an Info payload, or none when there is none or a
// child header cannot be read (which then discards what was read before it).
std::optional<std::uint64_t> read_timestamp_scale(std::string_view info) {
  const auto* p = ebml::bytes_of(info);
  const std::size_t n = info.size();
  std::optional<std::uint64_t> last;
  std::size_t pos = 0;
  while (pos < n) {
    auto e = read_element(p, n, pos);
    if (!e) return std::nullopt;
    if (e->id == ebml::kTimestampScale) last = ebml::read_uint(p + e->start, e->end - e->start);
    if (e->stated_end >= n) return last;
    pos = e->end;
  }
  return last;
}

std::optional<MatroskaTrack> parse_track_entry(std::string_view entry) {
  const auto* p = ebml::bytes_of(entry);
  const std::size_t n = entry.size();
  MatroskaTrack t;
  bool has_number = false, has_type = false, has_default = false;
  std::optional<std::string> language, language_ietf;
  for (std::size_t pos = 0; pos < n;) {
    auto e = read_element(p, n, pos);
    if (!e) break;
    const std::string_view v = payload_of(entry, *e);
    switch (e->id) {
      case ebml::kTrackNumber:
        t.number = ebml::read_uint(p + e->start, v.size());
        has_number = true;
        break;
      case ebml::kTrackType:
        t.type = v.empty() ? 0 : static_cast<std::uint8_t>(v.back());
        has_type = true;
        break;
      case ebml::kCodecId: t.codec = read_ebml_string(v); break;
      case ebml::kFlagDefault:
        t.default_flag = ebml::read_uint(p + e->start, v.size()) != 0;
        has_default = true;
        break;
      case ebml::kLanguage: language = read_ebml_string(v); break;
      case ebml::kLanguageIetf: language_ietf = read_ebml_string(v); break;
      case ebml::kName: t.name = read_ebml_string(v); break;
      default: break;
    }
    if (e->unknown) break;
    pos = e->end;
  }
  if (!has_number || !has_type) return std::nullopt;
  if (!has_default) t.default_flag = true;
  t.language = language_ietf ? language_ietf : language;
  return t;
}

std::vector<MatroskaTrack> parse_tracks(std::string_view tracks) {
  const auto* p = ebml::bytes_of(tracks);
  const std::size_t n = tracks.size();
  std::vector<MatroskaTrack> out;
  for (std::size_t pos = 0; pos < n;) {
    auto e = read_element(p, n, pos);
    if (!e) break;
    if (e->id == ebml::kTrackEntry) {
      if (auto t = parse_track_entry(payload_of(tracks, *e))) out.push_back(std::move(*t));
    }
    if (e->unknown) break;
    pos = e->end;
  }
  return out;
}

}  // namespace

FrontTrackEntries locate_track_entries(std::string_view front) {
  const auto* p = ebml::bytes_of(front);
  const std::size_t n = front.size();
  FrontTrackEntries out;
  // Decided without entries: no byte still to come can make this Matroska.
  auto decided = [&out] {
    out.complete = true;
    return out;
  };
  // A field cut off by the end of the bytes waits for more; one that can never
  // be read decides.
  auto cut = [](const Vint& v) { return v.status == Vint::Status::incomplete; };

  const Vint head_id = ebml::read_id(p, n);
  if (cut(head_id)) return out;
  if (!head_id.ok() || head_id.value != ebml::kEbmlHeader) return decided();
  const Vint head_size = ebml::read_size(p + head_id.len, n - head_id.len);
  if (cut(head_size)) return out;
  if (!head_size.ok() || head_size.unknown) return decided();
  std::uint64_t pos = head_id.len + head_size.len + head_size.value;
  if (pos >= n) return out;
  const auto at = static_cast<std::size_t>(pos);
  const Vint seg_id = ebml::read_id(p + at, n - at);
  if (cut(seg_id)) return out;
  if (!seg_id.ok() || seg_id.value != ebml::kSegment) return decided();
  const Vint seg_size = ebml::read_size(p + at + seg_id.len, n - at - seg_id.len);
  if (cut(seg_size)) return out;
  if (!seg_size.ok()) return decided();

  for (pos = at + seg_id.len + seg_size.len;;) {
    if (pos >= n) return out;
    const auto here = static_cast<std::size_t>(pos);
    const Vint id = ebml::read_id(p + here, n - here);
    if (cut(id)) return out;
    if (!id.ok() || id.value == ebml::kCluster) return decided();
    const Vint size = ebml::read_size(p + here + id.len, n - here - id.len);
    if (cut(size)) return out;
    if (!size.ok() || size.unknown) return decided();
    const std::uint64_t start = here + id.len + size.len;
    const std::uint64_t end = start + size.value;
    if (id.value != ebml::kTracks) {
      pos = end;
      continue;
    }
    if (end > n) return out;
    const std::string_view tracks = front.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size.value));
    const auto* t = ebml::bytes_of(tracks);
    for (std::size_t child = 0; child < tracks.size();) {
      auto e = read_element(t, tracks.size(), child);
      if (!e || e->unknown) break;
      if (e->id == ebml::kTrackEntry && e->stated_end <= tracks.size()) {
        if (auto track = parse_track_entry(payload_of(tracks, *e)))
          out.entries.push_back(TrackEntryAt{start + child, std::move(*track)});
      }
      child = e->end;
    }
    return decided();
  }
}

std::optional<MatroskaHeader> parse_matroska_header(std::string_view bytes) {
  const auto* p = ebml::bytes_of(bytes);
  const std::size_t n = bytes.size();

  const Vint head_id = ebml::read_id(p, n);
  if (!head_id.ok() || head_id.value != ebml::kEbmlHeader) return std::nullopt;
  const Vint head_size = ebml::read_size(p + head_id.len, n - head_id.len);
  if (!head_size.ok()) return std::nullopt;
  const std::uint64_t segment_at = head_id.len + head_size.len + (head_size.unknown ? 0 : head_size.value);
  if (segment_at >= n) return std::nullopt;

  // The Segment must follow at once; its stated size is not trusted, the walk
  // covers what the bytes hold.
  const auto at = static_cast<std::size_t>(segment_at);
  const Vint seg_id = ebml::read_id(p + at, n - at);
  if (!seg_id.ok() || seg_id.value != ebml::kSegment) return std::nullopt;
  const Vint seg_size = ebml::read_size(p + at + seg_id.len, n - at - seg_id.len);
  if (!seg_size.ok()) return std::nullopt;

  MatroskaHeader header;
  header.timestamp_scale = kDefaultScale;
  bool tracks_seen = false;
  for (std::size_t pos = at + seg_id.len + seg_size.len; pos < n;) {
    const Vint id = ebml::read_id(p + pos, n - pos);
    if (!id.ok()) break;
    // Tested before the size, so a Cluster ID at the very end also stops cleanly.
    if (id.value == ebml::kCluster) break;
    auto e = read_element(p, n, pos);
    if (!e) break;
    if (e->id == ebml::kInfo) {
      if (auto scale = read_timestamp_scale(payload_of(bytes, *e))) header.timestamp_scale = *scale;
    } else if (e->id == ebml::kTracks) {
      header.tracks = parse_tracks(payload_of(bytes, *e));
      tracks_seen = true;
    }
    if (e->unknown) break;
    if (e->stated_end >= n) break;
    pos = static_cast<std::size_t>(e->stated_end);
  }
  if (!tracks_seen) return std::nullopt;
  return header;
}

}  // namespace app_lib::matroska
