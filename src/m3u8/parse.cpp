// Reading playlists: tag attributes, the master playlist's variants and
// renditions, the media playlist's pieces, and the choice of one variant.
#include "m3u8/internal.hpp"

#include "runtime/text.hpp"
#include "runtime/url.hpp"

#include <limits>

namespace app_lib::m3u8 {

using namespace detail;

namespace {

// Names must be given in upper case, because parse_attribute_list stores its keys that way and the
// lookup is exact.
std::optional<std::string> attribute(const AttributeMap& attrs, const char* name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return std::nullopt;
  return it->second;
}

// Folds a present but empty value into an absent one, so `AUDIO=""` reads like a missing AUDIO.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> attribute_number(const AttributeMap& attrs, const char* name) {
  auto v = attribute(attrs, name);
  if (!v) return std::nullopt;
  return nk::rt::parse_plain_unsigned(*v, std::numeric_limits<std::uint64_t>::max());
}

// Values keep their case, so TYPE and DEFAULT must match exactly. A missing TYPE equals neither
// text and leaves the kind at Other.
HlsRendition read_rendition(const AttributeMap& attrs) {
  HlsRendition r;
  const auto type = attribute(attrs, "TYPE");
  if (type == "AUDIO") r.kind = HlsRenditionType::Audio;
  else if (type == "SUBTITLES") r.kind = HlsRenditionType::Subtitles;
  r.group_id = attribute(attrs, "GROUP-ID").value_or("");
  r.language = attribute(attrs, "LANGUAGE");
  r.name = attribute(attrs, "NAME");
  r.is_default = attribute(attrs, "DEFAULT") == "YES";
  r.uri = non_empty(attribute(attrs, "URI"));
  return r;
}

HlsVariant read_variant(const AttributeMap& attrs, std::string uri) {
  HlsVariant v;
  v.uri = std::move(uri);
  v.bandwidth = attribute_number(attrs, "BANDWIDTH").value_or(0);
  v.average_bandwidth = attribute_number(attrs, "AVERAGE-BANDWIDTH");
  v.resolution = attribute(attrs, "RESOLUTION");
  v.audio = non_empty(attribute(attrs, "AUDIO"));
  v.subtitles = non_empty(attribute(attrs, "SUBTITLES"));
  return v;
}

}  // namespace

namespace detail {

std::optional<std::size_t> find_address_line(const std::vector<std::string_view>& lines, std::size_t from) {
  for (std::size_t j = from; j < lines.size(); ++j)
    if (is_address_line(trim(lines[j]))) return j;
  return std::nullopt;
}

}  // namespace detail

// The tag is tested at the start of the line, so an I-frame stream tag, which begins `#EXT-X-I-`,
// does not make a playlist a master.
bool is_master_playlist(std::string_view text) {
  for (auto line : split_lines(text))
    if (starts_with(trim_start(line), kStreamInfTag)) return true;
  return false;
}

// Reads everything after the first colon in one pass; a line without a colon gives an empty map.
// Quotes are dropped but shield commas: `#EXT-X-MEDIA:TYPE=AUDIO,NAME="a,b"` gives TYPE as `AUDIO`
// and NAME as `a,b`. A repeated name keeps its last value.
AttributeMap parse_attribute_list(std::string_view line) {
  AttributeMap out;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return out;
  std::string name, value;
  bool in_value = false, quoted = false;
  // Stores the pair collected so far and resets the state for the next one. A piece without a
  // name, as after a trailing comma, stores nothing.
  const auto end_pair = [&] {
    if (!name.empty()) {
      std::string key(trim(name));
      for (auto& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out[std::move(key)] = std::string(trim(value));
    }
    name.clear();
    value.clear();
    in_value = quoted = false;
  };
  for (char c : line.substr(colon + 1)) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '=' && !in_value) {
      in_value = true;  // even inside quotes: a name never holds "="
    } else if (c == ',' && !quoted) {
      end_pair();
    } else {
      (in_value ? value : name).push_back(c);
    }
  }
  // The last pair has no comma after it to close it.
  end_pair();
  return out;
}

HlsMasterPlaylist parse_master_playlist(std::string_view text) {
  HlsMasterPlaylist out;
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto t = trim(lines[i]);
    if (starts_with(t, kMedia)) {
      out.renditions.push_back(read_rendition(parse_attribute_list(t)));
    } else if (starts_with(t, kStreamInf)) {
      auto address = find_address_line(lines, i + 1);
      // No later line is an address either, so no later variant could be complete. The rewriter
      // stops at the same tag.
      if (!address) break;  // a variant without an address is no variant
      out.variants.push_back(read_variant(parse_attribute_list(t), std::string(trim(lines[*address]))));
      // Continues after the address line, so tags between the variant tag and its address are not
      // read as entries of their own.
      i = *address;
    }
  }
  return out;
}

namespace {

// "n[@o]"; the offset is none when omitted.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_byte_range(std::string_view v) {
  v = trim(v);
  const auto at = v.find('@');
  // Without an "@", `at` is npos and substr takes the whole text as the length.
  auto length = nk::rt::parse_plain_unsigned(trim(v.substr(0, at)));
  if (!length) return std::nullopt;
  // The pair holds the length first, the reverse of ByteRange: `1000@200` gives {1000, 200} and
  // `1000` gives {1000, none}.
  if (at == std::string_view::npos) return std::pair{*length, std::optional<std::uint64_t>{}};
  auto offset = nk::rt::parse_plain_unsigned(trim(v.substr(at + 1)));
  if (!offset) return std::nullopt;
  return std::pair{*length, std::optional<std::uint64_t>{*offset}};
}

}  // namespace

// One pass in which a byte-range tag waits for the next address line. With `100@0`, `a.ts`, `50`,
// `a.ts`, the second range has no offset and starts at 100, where the first one ended.
HlsMediaPlaylist parse_media_playlist(std::string_view text) {
  HlsMediaPlaylist out;
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pending_range;
  // Where the previous segment's range ended, and in which resource.
  std::optional<std::pair<std::string, std::uint64_t>> previous_end;
  for (auto line : split_lines(text)) {
    const auto t = trim(line);
    if (t.empty()) continue;
    if (starts_with(t, kByteRange)) {
      // An unreadable tag also replaces an earlier pending one, so the next segment then has no
      // range.
      pending_range = parse_byte_range(t.substr(kByteRange.size()));
    } else if (starts_with(t, kExtinf)) {
      auto duration = t.substr(kExtinf.size());
      // Only the text before the comma is the duration: `#EXTINF:9.5,Title` adds 9.5. An
      // unreadable number adds 0.
      duration = trim(duration.substr(0, duration.find(',')));
      out.duration += parse_decimal(duration).value_or(0);
    } else if (starts_with(t, kMap)) {
      const auto attrs = parse_attribute_list(t);
      if (auto uri = attribute(attrs, "URI")) {
        out.map_uri = std::move(uri);
        // The range belongs to the map just named; one left from an earlier map must not stay with
        // the new address.
        out.map_range.reset();
        if (auto r = attribute(attrs, "BYTERANGE"); r)
          if (auto br = parse_byte_range(*r)) out.map_range = ByteRange{br->second.value_or(0), br->first};
      }
    } else if (auto key = key_line_uri(t)) {
      out.keys.push_back(std::move(*key));
    } else if (is_address_line(t)) {
      out.segments.emplace_back(t);
      std::optional<ByteRange> range;
      if (pending_range) {
        std::uint64_t offset = 0;
        // A stated offset wins. An omitted one continues the previous range only if the address is
        // the same; otherwise it stays 0.
        if (pending_range->second)
          offset = *pending_range->second;
        else if (previous_end && previous_end->first == t)
          offset = previous_end->second;
        range = ByteRange{offset, pending_range->first};
        previous_end = std::pair{std::string(t), offset + pending_range->first};
      } else {
        // A segment without a range leaves no end to continue from, so a following range without
        // an offset starts at 0.
        previous_end.reset();
      }
      // Pushed for every address line, even when absent, so that segment_ranges and segments share
      // their indexes.
      out.segment_ranges.push_back(range);
      pending_range.reset();
    }
  }
  return out;
}

// The number after the first "x": `1920x1080` gives 1080. A missing or unreadable resolution gives
// none.
std::optional<std::uint32_t> variant_height(const HlsVariant& variant) {
  if (!variant.resolution) return std::nullopt;
  const std::string_view r = *variant.resolution;
  const auto x = r.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto h = nk::rt::parse_plain_unsigned(trim(r.substr(x + 1)), std::numeric_limits<std::uint32_t>::max());
  if (!h) return std::nullopt;
  return static_cast<std::uint32_t>(*h);
}

// With heights 480, 720 and 1080, a limit of 800 picks 720 and a limit of 360 picks 480. Once one
// variant has a height, those without one are no longer considered. The result points into
// `variants`, so that vector must outlive it and stay unchanged.
const HlsVariant* choose_variant(const std::vector<HlsVariant>& variants, std::uint32_t height_limit) {
  struct Sized {
    const HlsVariant* v;
    std::uint32_t h;
  };
  std::vector<Sized> sized;
  for (const auto& v : variants)
    if (auto h = variant_height(v)) sized.push_back({&v, *h});

  if (!sized.empty()) {
    const Sized* best = nullptr;
    for (const auto& s : sized) {
      if (s.h > height_limit) continue;
      // ">=" on the bandwidth: among equals the later one wins.
      if (!best || s.h > best->h || (s.h == best->h && s.v->bandwidth >= best->v->bandwidth)) best = &s;
    }
    if (best) return best->v;
    // Reached only when every height is above the limit; `best` is still null, so the first entry
    // seeds the search for the smallest.
    for (const auto& s : sized) {
      // Strict "<": among equals the earlier one stays.
      if (!best || s.h < best->h || (s.h == best->h && s.v->bandwidth < best->v->bandwidth)) best = &s;
    }
    return best->v;
  }

  // No variant has a height here; for an empty list the loop does not run and null is returned.
  const HlsVariant* best = nullptr;
  for (const auto& v : variants)
    if (!best || v.bandwidth >= best->bandwidth) best = &v;
  return best;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  // The base is parsed without a base of its own, so a relative one fails here.
  auto b = nk::rt::Url::parse(base);
  if (!b) return std::nullopt;
  auto r = nk::rt::Url::parse(reference, &*b);
  if (!r) return std::nullopt;
  return r->href();
}

}  // namespace app_lib::m3u8
