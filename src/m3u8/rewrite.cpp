// Rewriting playlists so that they name the local copies of their pieces.
// Every output line ends with one line feed, whatever the input used.
#include "m3u8/internal.hpp"

namespace app_lib::m3u8 {

using namespace detail;

namespace {

void put(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

}  // namespace

// Takes the first `URI="` in the line, in upper case only. The value goes in as it stands, so a
// quote inside it would end the attribute early.
std::string replace_uri_attribute(std::string_view line, std::string_view value) {
  const auto at = line.find(kQuotedUri);
  if (at == std::string_view::npos) return std::string(line);
  const auto start = at + kQuotedUri.size();
  const auto close = line.find('"', start);
  if (close == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, start));
  out.append(value);
  // Copying resumes at the closing quote, which keeps it and all attributes after it.
  out.append(line.substr(close));
  return out;
}

// Walks the entries the way parse_master_playlist does, so chosen_uri and the keys of `renditions`
// must be the addresses as that parser returns them, not resolved ones.
std::string rewrite_master_playlist(std::string_view text, std::string_view chosen_uri, std::string_view local_path,
                                    const std::map<std::string, std::string>& renditions) {
  std::string out;
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto t = trim(line);
    if (starts_with(t, kMedia)) {
      const auto attrs = parse_attribute_list(t);
      const auto uri = attrs.find("URI");
      if (uri == attrs.end()) {
        put(out, line);  // carried in the variant, or captions: nothing to fetch
      } else if (auto local = renditions.find(uri->second); local != renditions.end()) {
        put(out, replace_uri_attribute(line, local->second));
      }
      // A rendition that is not saved is left out: its address is remote.
    } else if (starts_with(t, kStreamInf)) {
      const auto address = find_address_line(lines, i + 1);
      if (!address) break;
      // Every entry with this address is kept, so two variant tags that share it both stay.
      if (trim(lines[*address]) == chosen_uri) {
        // Copies the tag and the lines up to the address, which local_path then replaces.
        for (std::size_t j = i; j < *address; ++j) put(out, lines[j]);
        put(out, local_path);
      }
      i = *address;
    } else if (t.empty()) {
      put(out, line);
    } else if (t.front() == '#' && t.find(kQuotedUri) != std::string_view::npos) {
      // I-frame playlists, session keys and data, steering: all remote.
    } else {
      put(out, line);
    }
  }
  return out;
}

namespace {

// The line without one quoted attribute (and the comma that joined it).
std::string without_attribute(std::string_view line, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  std::size_t at = 0;
  // Accepts a match only where an attribute name can begin: at the line start or after a comma or
  // colon. A longer name that merely ends in `name` is passed over.
  while ((at = line.find(needle, at)) != std::string_view::npos) {
    if (at == 0 || line[at - 1] == ',' || line[at - 1] == ':') break;
    at += needle.size();
  }
  if (at == std::string_view::npos) return std::string(line);
  const auto close = line.find('"', at + needle.size());
  if (close == std::string_view::npos) return std::string(line);
  // One joining comma goes too, the following one if there is one, else the preceding one:
  // `URI="a",BYTERANGE="5@0"` becomes `URI="a"`.
  std::size_t from = at, to = close + 1;
  if (to < line.size() && line[to] == ',')
    ++to;
  else if (from > 0 && line[from - 1] == ',')
    --from;
  return std::string(line.substr(0, from)) + std::string(line.substr(to));
}

}  // namespace

std::string rewrite_media_playlist(std::string_view text, const std::vector<std::string>& segment_names,
                                   const std::optional<std::string>& init_name,
                                   const std::vector<std::string>& key_names, bool drop_byte_ranges) {
  std::string out;
  // Both count the same lines that parse_media_playlist lists, which is what ties each name to its
  // piece.
  std::size_t segment = 0, key = 0;
  for (auto line : split_lines(text)) {
    const auto t = trim(line);
    if (drop_byte_ranges && starts_with(t, kByteRange)) continue;
    if (starts_with(t, kMap)) {
      // Without init_name the map keeps its address, though its range may still be dropped below.
      std::string mapped = init_name ? replace_uri_attribute(line, *init_name) : std::string(line);
      put(out, drop_byte_ranges ? without_attribute(mapped, "BYTERANGE") : mapped);
    } else if (key_line_uri(t)) {
      put(out, key < key_names.size() ? replace_uri_attribute(line, key_names[key]) : std::string(line));
      // Advances even when the names have run out or the line was left unchanged, so the count
      // follows key lines, not replacements.
      ++key;
    } else if (!is_address_line(t)) {
      put(out, line);
    } else {
      // The name replaces the whole line, including any white space around the address.
      put(out, segment < segment_names.size() ? std::string_view(segment_names[segment]) : line);
      ++segment;
    }
  }
  return out;
}

}  // namespace app_lib::m3u8
