// Reading a staged file back for the page: its bytes as UTF-8 text, and that
// text as the JSON string the page bridge carries.
#include "warmup/errors.hpp"
#include "warmup/internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace app_lib::warmup {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at s[i], or how many bytes form the
// maximal invalid subpart there (negated), after the Unicode table of
// well-formed byte sequences.
int sequence_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (i + 1 >= s.size()) return -1;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  if (second < lo || second > hi) return -1;
  for (int k = 2; k < len; ++k) {
    if (i + k >= s.size() || !continuation(static_cast<unsigned char>(s[i + k]))) return -k;
  }
  return len;
}

std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are the bulk of a catalogue.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    const int n = sequence_at(s, i);
    if (n < 0) break;
    i += static_cast<std::size_t>(n);
  }
  return i;
}

[[noreturn]] void fail_errno() {
  throw CommandError(errors::read_failed(std::error_code(errno, std::system_category()).message()));
}

class StagedReader {
public:
  explicit StagedReader(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) fail_errno();
  }
  ~StagedReader() { ::close(fd_); }
  StagedReader(const StagedReader&) = delete;
  StagedReader& operator=(const StagedReader&) = delete;

  std::uint64_t size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail_errno();
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Up to `count` bytes from `offset`; fewer only at the end of the file.
  std::string read(std::uint64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t have = 0;
    while (have < count) {
      const ssize_t n = ::pread(fd_, bytes.data() + have, count - have, static_cast<off_t>(offset + have));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_errno();
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
  }

private:
  int fd_;
};

std::string read_whole(const std::filesystem::path& path) {
  StagedReader in(path);
  std::string bytes = in.read(0, static_cast<std::size_t>(in.size()));
  // A file that grew since is read to its end.
  for (;;) {
    std::string more = in.read(bytes.size(), 64 * 1024);
    if (more.empty()) return bytes;
    bytes += more;
  }
}

}  // namespace

bool valid_utf8(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string bytes) {
  std::size_t i = valid_prefix(bytes);
  if (i == bytes.size()) return bytes;
  std::string out(bytes, 0, i);
  out.reserve(bytes.size() + 16);
  const std::string_view s = bytes;
  while (i < s.size()) {
    const int n = sequence_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string read_staged_text(const std::filesystem::path& path) { return utf8_lossy(read_whole(path)); }

// Where a piece of `max` bytes may end without splitting what the whole
// text's decoding takes as one unit (a character or one maximal invalid
// sequence). `bytes` reaches a few bytes beyond `max`. A byte that is not a
// continuation byte always starts a unit, so only the last unit that starts
// within three bytes of the end can reach over it.
std::size_t piece_end(std::string_view bytes, std::size_t max) {
  if (!continuation(static_cast<unsigned char>(bytes[max]))) return max;
  const std::size_t earliest = max > 3 ? max - 3 : 0;
  for (std::size_t p = max; p-- > earliest;) {
    if (continuation(static_cast<unsigned char>(bytes[p]))) continue;
    const int n = sequence_at(bytes, p);
    const std::size_t len = static_cast<std::size_t>(n < 0 ? -n : n);
    return p + len > max ? p : max;
  }
  return max;
}

std::string read_staged_piece_json(const std::filesystem::path& path, std::uint64_t offset, std::size_t max_bytes) {
  max_bytes = std::max<std::size_t>(max_bytes, 4);
  StagedReader in(path);
  std::string bytes = in.read(offset, max_bytes + 4);
  const bool done = bytes.size() <= max_bytes;
  if (!done) bytes.resize(piece_end(bytes, max_bytes));
  const std::uint64_t next = offset + bytes.size();
  std::string json = "{\"text\":";
  append_json_string(json, utf8_lossy(std::move(bytes)));
  json += ",\"next\":" + std::to_string(next) + ",\"done\":" + (done ? "true}" : "false}");
  return json;
}

std::size_t part_cut(std::string_view bytes, std::size_t at) {
  if (at == 0 || at >= bytes.size()) return std::min(at, bytes.size());
  // piece_end looks at most three bytes back and four on.
  const std::size_t from = at > 3 ? at - 3 : 0;
  return from + piece_end(bytes.substr(from, at - from + 4), at - from);
}

std::string read_staged_part_json(const std::filesystem::path& path, std::uint64_t part, std::size_t part_bytes) {
  part_bytes = std::max<std::size_t>(part_bytes, 4);
  StagedReader in(path);
  const std::uint64_t size = in.size();
  // The bytes around a nominal cut, read on their own: the file's offsets,
  // not the window's, come back.
  auto cut = [&](std::uint64_t at) -> std::uint64_t {
    if (at == 0 || at >= size) return std::min(at, size);
    const std::uint64_t from = at > 3 ? at - 3 : 0;
    const std::string window = in.read(from, static_cast<std::size_t>(at - from) + 4);
    return from + part_cut(window, static_cast<std::size_t>(at - from));
  };
  const std::uint64_t parts_before_end = size / part_bytes + 1;
  const std::uint64_t start = part < parts_before_end ? cut(part * part_bytes) : size;
  const std::uint64_t end = part < parts_before_end - 1 ? cut((part + 1) * part_bytes) : size;
  std::string json = "{\"text\":";
  append_json_string(json, utf8_lossy(in.read(start, static_cast<std::size_t>(end - start))));
  json += std::string(",\"done\":") + (end >= size ? "true}" : "false}");
  return json;
}

std::string read_staged_json(const std::filesystem::path& path) {
  const std::string text = read_staged_text(path);
  std::string json;
  append_json_string(json, text);
  return json;
}

}  // namespace app_lib::warmup
