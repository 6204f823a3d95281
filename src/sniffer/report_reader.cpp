// The watcher's report text, read in one pass that builds the candidates
// directly and refuses a key given twice, which a reader into a JSON value
// would silently resolve; and the limits a report's candidates must keep.
#include "sniffer/errors.hpp"
#include "sniffer/sniffer.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace app_lib::sniffer {

namespace {

// How a JSON value is named in a description: "integer `5`", "map", ...
std::string named(const Json& v) { return decode::unexpected(v); }

class CandidateReader final : public nlohmann::json_sax<Json> {
public:
  std::vector<SniffedCandidate> candidates;
  std::string error;

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override {
    if (skip_ || depth_ != 2) return scalar(Json(v));
    if (key_ == "url") current_.url = std::move(v);
    else if (key_ == "userAgent") current_.user_agent = std::move(v);
    else if (key_ == "referer") current_.referer = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return refuse("binary value"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_) return true;
    if (!keys_.insert(k).second) return refuse(errors::duplicate_key(candidates.size(), k));
    key_ = std::move(k);
    if (key_ == "url") has_url_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) {
      // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
      std::string text = e.what();
      auto bracket = text.find("] ");
      error = errors::syntax(bracket == std::string::npos ? text : text.substr(bracket + 2));
    }
    return false;
  }

private:
  bool refuse(std::string why) {
    error = std::move(why);
    return false;
  }

  // A value where a structure or a field value was expected.
  bool scalar(const Json& v) {
    if (skip_) {
      return true;
    }
    if (depth_ == 0) return refuse(errors::not_a_sequence(named(v)));
    if (depth_ == 1) return refuse(errors::not_a_candidate(candidates.size(), named(v)));
    // A field of a candidate: the known ones are text, the two optional ones
    // may be null; anything goes for the rest.
    const bool known = key_ == "url" || key_ == "userAgent" || key_ == "referer";
    if (!known || (v.is_null() && key_ != "url")) return true;
    return refuse(errors::wrong_field_type(candidates.size(), key_, named(v)));
  }

  bool open(bool object) {
    if (skip_) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      if (object) return refuse(errors::not_a_sequence("map"));
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (!object) return refuse(errors::not_a_candidate(candidates.size(), "sequence"));
      depth_ = 2;
      current_ = {};
      keys_.clear();
      has_url_ = false;
      return true;
    }
    // A structure as a field's value.
    const bool known = key_ == "url" || key_ == "userAgent" || key_ == "referer";
    if (known) return refuse(errors::wrong_field_type(candidates.size(), key_, object ? "map" : "sequence"));
    skip_ = 1;
    return true;
  }

  bool close() {
    if (skip_) {
      --skip_;
      return true;
    }
    if (depth_ == 2) {
      if (!has_url_) return refuse(errors::missing_url(candidates.size()));
      candidates.push_back(std::move(current_));
      depth_ = 1;
      return true;
    }
    depth_ = 0;
    return true;
  }

  int depth_ = 0;          // 0 outside, 1 in the array, 2 in a candidate
  std::size_t skip_ = 0;   // nesting inside a value that is not read
  std::string key_;
  std::set<std::string> keys_;
  bool has_url_ = false;
  SniffedCandidate current_;
};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at the start of well-formed UTF-8 text, and its length.
std::pair<char32_t, std::size_t> first_code_point(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {c, len};
}

// The code point at the end, and its length.
std::pair<char32_t, std::size_t> last_code_point(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return first_code_point(s.substr(start));
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, len] = first_code_point(text);
    if (!is_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    auto [c, len] = last_code_point(text);
    if (!is_white_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::variant<std::vector<SniffedCandidate>, std::string> parse_candidates(std::string_view json) {
  CandidateReader reader;
  const bool ok = Json::sax_parse(json, &reader, Json::input_format_t::json, true, false);
  if (!ok) return reader.error.empty() ? std::string("invalid report") : reader.error;
  return std::move(reader.candidates);
}

std::vector<SniffedCandidate> candidates_to_send(std::vector<SniffedCandidate> all) {
  if (all.size() > kMaxCandidates) all.resize(kMaxCandidates);
  std::vector<SniffedCandidate> out;
  for (auto& c : all) {
    if (trim_white_space(c.url).empty() || c.url.size() > kMaxFieldBytes) continue;
    if (c.user_agent && c.user_agent->size() > kMaxFieldBytes) continue;
    if (c.referer && c.referer->size() > kMaxFieldBytes) continue;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace app_lib::sniffer
