// The WHATWG URL parser, one state machine over the input bytes. Working on
// bytes instead of code points is exact here: every decision compares against
// ASCII, and every non-ASCII code point is in every percent-encode set, so it is
// encoded byte by byte as its UTF-8 form anyway.
#include "runtime/text.hpp"
#include "runtime/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

namespace nk::rt {

namespace {

// Marks the end of the input. The at() helpers widen each byte through unsigned char to 0..255, so
// no input byte, not even 0xFF, can be mistaken for it.
constexpr int kEof = -1;

// These predicates take an int so that kEof can be passed straight in; it matches none of them,
// nor does a non-ASCII byte, whether it arrives as a negative char or as 128..255.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Only meaningful after is_hex has accepted c: there is no error value. 'B' is lowered to 'b' and
// gives 'b' - 'a' + 10 = 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return to_lower(static_cast<char>(c)) - 'a' + 10;
}

// Percent-encode sets, as predicates over one byte.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether b must be written as an escape in the given part of a URL. '%' is in none of the
// sets, so an escape already in the input, such as "%20", passes through unchanged instead of
// turning into "%2520".
bool in_set(unsigned char b, EncodeSet set) {
  // Controls, DEL (0x7F) and all bytes of non-ASCII characters are encoded whatever the set, so
  // the cases below only list printable ASCII.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Appends b as it is or as '%' and two upper-case hex digits: 0xE9 becomes "%E9", the high nibble
// first.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Decodes in a single pass, so "%2541" gives "%41" and no further. The result can hold any bytes,
// including ill-formed UTF-8, which is why parse_host runs it through utf8_lossy.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input; a '%' without two hex digits after it, as in "100%"
    // or "%zz", is kept literally.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains are checked after percent-decoding, so a '%' still present is an error here, while an
// opaque host may keep its escapes.
bool is_forbidden_domain_cp(unsigned char c) {
  return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 -----------------------------------------------------------------

// One part of an IPv4 address, in decimal, octal ("0" prefix) or hex ("0x").
// Values past 2^32 are clamped: any such value is out of range anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part is no number, unlike a bare "0x", which counts as zero further down.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // The hex prefix is tested before the octal one because both begin with '0'. A lone "0" matches
  // neither and is read as decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" or "0X" can be used up by its prefix; the octal branch needs two characters and
  // removes one.
  if (in.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : in) {
    int d;
    if (radix == 16) {
      if (!is_hex(ch)) return std::nullopt;
      d = hex_value(ch);
    } else {
      // A digit outside the radix makes the part invalid instead of falling back to decimal: "08"
      // is rejected, "010" is 8.
      if (!is_digit(ch) || ch - '0' >= radix) return std::nullopt;
      d = ch - '0';
    }
    v = v * radix + d;
    // Clamping at each digit keeps v at or below 2^33, so the next v * 16 + 15 cannot overflow
    // however long the input is. 2^33 is above the largest limit parse_ipv4 uses (2^32), so a
    // clamped part is still refused there.
    if (v > (1ull << 33)) v = 1ull << 33;
  }
  return v;
}

// Returns at least one part, even for empty input, so callers may use back() without a check.
// "1.2." gives "1", "2" and an empty part. The parts are views into `in` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host must treat a domain as an IPv4 address. Only the last label counts,
// after one trailing dot is ignored.
bool ends_in_a_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_digit(ch);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes that the earlier ones leave
// over.
std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last one covers 5 - n bytes. For "127.1", n is 2, so the last part must be
  // below 2^24 and the address is (127 << 24) + 1, that is 127.0.0.1. A single part may use all 32
  // bits.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // The earlier parts take the high bytes from the left; the limit check above ensures that the
  // last part does not overlap them.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
         std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
}

// ---- IPv6 -----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // The zero fill is relied on: pieces skipped by "::" stay zero, and the embedded IPv4 code
  // builds each piece on top of its old value.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after the "::" gap, or -1 while no gap has been seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

  // A leading colon is valid only as "::". The gap itself counts as one piece, so "::1" stores its
  // 1 at index 1 before the final move.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Input remains although all eight pieces are filled.
    if (piece == 8) return std::nullopt;
    // The colon that ends a piece has already been consumed below, so a colon seen here is the
    // second of a "::". Only one gap is allowed, since with two the lengths would be ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Takes at most four hex digits. A fifth one is neither '.', ':' nor the end, so the checks
    // below reject it.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address, so the pointer goes back to read them again.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        // Every number but the first needs a dot before it. Once four are read, anything that
        // follows is an error, so the IPv4 form can only stand at the end.
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // -1 means no digit so far. A number that is 0 and gets another digit has a leading
          // zero, as in "01", and is rejected; there is no octal form here.
          if (v4 == -1)
            v4 = number;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + number;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one 16-bit piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The
        // piece index therefore moves on only after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error. For "1::" the next character is
      // another colon, which the top of the loop takes as the gap.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after the gap to the end of the array, last one first, leaving zeros
  // in between. For "1::2" the 2 sits at index 2, compress is 2 and piece is 3, so one swap
  // exchanges indexes 7 and 2 and yields 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without a gap all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from a length of 1 leaves a single zero piece uncompressed, and the strict
    // comparison keeps the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run; the first non-zero piece switches the skipping off, so
    // a later zero run is printed in full.
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // At index 0 there is none yet and both are needed: 1,0,...,0,2 prints as "[1::2]", all
      // zeros as "[::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // The body runs at least once, so a zero piece prints as "0"; other values get no leading
    // zeros.
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains --------------------------------------------------------------

// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, non-transitional: the options of the standard.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char ch : domain) ascii = ascii && ch < 0x80;
  if (ascii) {
    std::string lower;
    lower.reserve(domain.size());
    for (char ch : domain) lower += to_lower(ch);
    // Plain ASCII labels map to themselves; only "xn--" labels need checking.
    bool punycode = lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos;
    // This shortcut validates nothing: characters such as '/' or a space pass through it, and
    // parse_host must check the result for forbidden characters.
    if (!punycode) return lower;
  }
  // Opened once, on the first name that needs it, and shared from then on; initialisation of a
  // local static is thread-safe. If opening fails, the null is kept and all later names that get
  // this far are refused.
  static UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  if (!idna) return std::nullopt;
  // ICU reports these as errors, but the standard turns their checks off.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // An initial size that may prove too small; the second attempt below covers that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length it needs, so the retry has room for the text and a
      // terminator.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // Problems with the name itself are reported in info.errors while err can still say success,
    // so both have to be checked.
    if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// The host parser. Returns the serialised host; on failure `why` names the
// reason in the words of the standard's validation errors.
std::optional<std::string> parse_host(std::string_view in, bool opaque, const char*& why) {
  // Brackets are handled first, for special and opaque hosts alike, because the colons inside
  // would be forbidden characters in either of them.
  if (!in.empty() && in.front() == '[') {
    // Set before the outcome is known, so `why` can be non-null on success; callers read it only
    // when no host is returned.
    why = "invalid IPv6 address";
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  // Hosts of non-special schemes are kept nearly as written: no lower-casing, no decoding and no
  // IPv4 reading. An empty one is accepted and returned as "".
  if (opaque) {
    std::string out;
    for (unsigned char ch : in) {
      if (is_forbidden_host_cp(ch)) {
        why = "invalid domain character";
        return std::nullopt;
      }
      append_encoded(out, ch, EncodeSet::C0);
    }
    return out;
  }
  // Decoding comes before the UTF-8 repair, since escapes can spell ill-formed bytes, and both
  // come before the IDNA mapping: "EX%41mple" turns into "EXAmple" and then "example".
  std::string domain = utf8_lossy(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    why = "invalid international domain name";
    return std::nullopt;
  }
  if (ascii->empty()) {
    why = "empty host";
    return std::nullopt;
  }
  // The converted name is checked, not the input, because decoding can bring in a delimiter:
  // "a%2Fb" becomes "a/b" and must not pass as a host.
  for (unsigned char ch : *ascii) {
    if (is_forbidden_domain_cp(ch)) {
      why = "invalid domain character";
      return std::nullopt;
    }
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) {
      why = "invalid IPv4 address";
      return std::nullopt;
    }
    return serialize_ipv4(*v4);
  }
  return ascii;
}

// ---- path helpers -----------------------------------------------------------

using nk::rt::ascii_iequals;

// Path segments keep their escapes, so an encoded dot has to be recognised here in either case;
// otherwise "%2E%2E" would be stored as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}
// Accepts '|' as well as ':' after the letter. The Path state rewrites the '|' form, so paths
// already stored can be tested with the stricter check below.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter and its mark must be a whole segment: "C|/x" and "C|" match, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

}  // namespace

// ---- the parser -------------------------------------------------------------

class UrlParser {
public:
  // The base is borrowed, may be null, and must stay alive until run() returns.
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}
  std::optional<Url> run();
  // Why the last run failed.
  const char* failure() const { return failure_; }

private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
  };

  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  // Reads the scheme stored so far, so it is false until a state has set url_.scheme_; states that
  // inherit the base's scheme copy it before they ask.
  bool special() const { return is_special_scheme(url_.scheme_); }
  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  // Keeps only the pointer, so `why` must be a string literal or otherwise outlive the parser, and
  // it must not be null because Url::parse copies it into a std::string.
  std::optional<Url> fail(const char* why) {
    failure_ = why;
    return std::nullopt;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  const char* failure_ = "invalid URL";
};

std::optional<Url> UrlParser::run() {
  State state = State::SchemeStart;
  // Text of the current part that is not stored yet. States clear it once they have used it, apart
  // from a first scheme letter and a drive letter, which are passed on to the next state on
  // purpose.
  std::string buffer;
  // at_sign_seen and password_token_seen track the credentials across several '@'; inside_brackets
  // keeps the colons of an IPv6 host from starting the port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // The pointer runs one past the end, where c is EOF; "pointer - 1" steps are
  // written as decrements before the loop's increment.
  for (std::ptrdiff_t p = 0; p <= static_cast<std::ptrdiff_t>(in_.size()); ++p) {
    const int c = at(static_cast<std::size_t>(p));
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Stepping back makes the next state see the same character, a pattern used throughout.
          // It works at the end of input too: for an empty string p goes to -1 and back to 0, and
          // NoScheme still gets its EOF.
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          // "file" is itself a special scheme, so it has to be picked out before the special()
          // tests.
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme was not one, as in "a/b", so parsing starts over at the
          // first character after the loop's increment.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base_) return fail("relative URL without a base");
        // An opaque base has no segments to resolve against, so only a bare fragment can be
        // combined with it; the branch below copies everything else from the base.
        if (base_->opaque_path_ && c != '#') return fail("relative URL with a cannot-be-a-base base");
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // Must come before the special() test below, which depends on it to decide whether a
        // backslash counts as a slash.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from the base's parts and lets the next character decide what is replaced. An
          // empty reference gives the base without its fragment.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            // Any other character starts a new path relative to the base's directory: "c" against
            // "/a/b?q" drops the query and "b", giving "/a/c".
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@c" gives the user name "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates user name and password; later ones are data and get
            // encoded as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_, b,
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          const char* why = nullptr;
          auto host = parse_host(buffer, !special(), why);
          if (!host) return fail(why);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return fail("empty host");
          const char* why = nullptr;
          auto host = parse_host(buffer, !special(), why);
          if (!host) return fail(why);
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after every digit keeps port small enough that the next step cannot
              // overflow, however many digits follow; leading zeros do no harm.
              if (port > 65535) return fail("invalid port number");
            }
            auto def = default_port(url_.scheme_);
            if (def && *def == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p)))
              shorten_path();
            else
              url_.segments_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p)) &&
                !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0]))
              url_.segments_.push_back(base_->segments_[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: it becomes the path's first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_ = "";
            state = State::PathStart;
          } else {
            const char* why = nullptr;
            // File hosts are parsed as domains, never as opaque hosts.
            auto host = parse_host(buffer, false, why);
            if (!host) return fail(why);
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // When ".." or "." is the last segment an empty segment is added, so the path still ends
          // in a slash: "/a/b/.." gives "/a/". With a slash after it nothing is added, because the
          // next segment follows.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path is normalised, from "C|" to "C:", which is the
            // form shorten_path protects.
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            // Empty segments are stored too, so "/a//b" keeps both slashes.
            url_.segments_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          }
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(url_.opaque_, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // Special schemes also encode the apostrophe. States that switch to Query or Fragment
          // first set the matching optional to "", because it is dereferenced here without a
          // check.
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (unsigned char b : buffer) append_encoded(*url_.query_, b, set);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
  }
  // The result is moved out, so a parser object is good for one run; failure() may still be called
  // afterwards.
  return std::move(url_);
}

// ---- Url ----------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  // Compares exactly, so the scheme must already be in lower case, as the Scheme state leaves it.
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view raw, const Url* base) {
  std::string unused;
  return parse(raw, base, unused);
}

std::optional<Url> Url::parse(std::string_view raw, const Url* base, std::string& failure) {
  // Ill-formed bytes are replaced before anything else, so the state machine sees valid UTF-8 and
  // the byte-wise encoding yields whole characters.
  std::string clean = utf8_lossy(raw);
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t b = 0, e = clean.size();
  while (b < e && static_cast<unsigned char>(clean[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(clean[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (clean[i] != '\t' && clean[i] != '\n' && clean[i] != '\r') input += clean[i];
  UrlParser parser(std::move(input), base);
  auto url = parser.run();
  // `failure` is written only when parsing fails; after success it still holds what the caller put
  // there.
  if (!url) failure = parser.failure();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // The parsed base lives until this function returns, which is long enough because the result
  // holds copies of its parts. A bad base fails the call even when `input` is absolute.
  auto b = parse(base);
  if (!b) return std::nullopt;
  return parse(input, &*b);
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// Each segment brings its own leading slash: "a" and "" give "/a/", and no segments give an empty
// string.
std::string Url::path_text() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& s : segments_) {
    out += '/';
    out += s;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      // A password without a user name is written as ":p@".
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ':' + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    out += "/.";
  }
  out += path_text();
  if (query_) out += '?' + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  // Present but empty is written as a bare '#', unlike in hash().
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the URL of its creator as its path.
    auto inner = opaque_path_ ? parse(opaque_) : std::nullopt;
    // The inner URL has to be http or https, so this recursion goes no deeper than one level.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // The text "null" stands for an origin that has no scheme, host and port form; file URLs get it
  // although their scheme is special.
  if (!is_special() || scheme_ == "file" || !host_) return "null";
  std::string out = scheme_ + "://" + *host_;
  if (port_) out += ':' + std::to_string(*port_);
  return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

// An absent host and an empty one both come back as "".
std::string Url::hostname() const { return host_.value_or(""); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const { return path_text(); }

std::string Url::search() const {
  // A lone "?" counts as no search text here, while href() still writes it.
  if (!query_ || query_->empty()) return "";
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return '#' + *fragment_;
}

}  // namespace nk::rt
