#pragma once
// Argument decoding for the program's commands. Parameters are read one at a
// time, in the order a command declares them; the first one that fails stops
// the call with the text the pages know ("command X missing required key K",
// "invalid args `K` for command `X`: ..."). Values are checked strictly: no
// string is taken for a boolean, no fraction or negative number for an
// unsigned integer.
#include "framework/framework.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

using Json = nlohmann::json;

// ---- the argument records --------------------------------------------------

enum class WarmupKind { Live, Vod, Series };
std::string_view to_string(WarmupKind kind);

struct WarmupCandidate {
  std::string url;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
  std::uint32_t mirror_index = 0;
};

struct WarmupStepSpec {
  std::string name;
  bool emit_bytes = false;
  std::vector<WarmupCandidate> candidates;
};

struct WarmupKindSpec {
  WarmupKind kind = WarmupKind::Live;
  std::vector<WarmupStepSpec> steps;
};

struct WarmupJobSpec {
  std::string playlist_id;
  bool force = false;
  std::uint64_t timeout_ms = 0;
  std::vector<WarmupKindSpec> kinds;
};

struct StartSpec {
  std::string id;
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> free_bytes;
};

struct ReuseConfig {
  std::string kind;
  bool enabled = false;
  std::string url;
};

struct ButtonInput {
  std::string label;
  std::string url;
};

// ---- failures ----------------------------------------------------------------

// A call that failed before its command ran; the text goes to the page as is.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind, described as "invalid type: string \"x\", expected
// a boolean"; Args wraps it into the "invalid args" text naming key and command.
class Mismatch : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- value decoders ----------------------------------------------------------

namespace decode {

// How a JSON value is named in a mismatch: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Json& v);
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);

void from(const Json& v, std::string& out);
void from(const Json& v, bool& out);
void from(const Json& v, std::uint64_t& out);
void from(const Json& v, std::uint32_t& out);
void from(const Json& v, std::int64_t& out);
void from(const Json& v, double& out);
void from(const Json& v, WarmupKind& out);
void from(const Json& v, WarmupCandidate& out);
void from(const Json& v, WarmupStepSpec& out);
void from(const Json& v, WarmupKindSpec& out);
void from(const Json& v, WarmupJobSpec& out);
void from(const Json& v, StartSpec& out);
void from(const Json& v, ReuseConfig& out);
void from(const Json& v, ButtonInput& out);

template <class T>
void from(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T value{};
  from(v, value);
  out = std::move(value);
}

template <class T>
void from(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    T value{};
    from(element, value);
    out.push_back(std::move(value));
  }
}

}  // namespace decode

// ---- the parameters of one call -----------------------------------------------

class Args {
public:
  explicit Args(nk::fw::Invocation& inv) : inv_(inv) {}

  const std::string& command() const { return inv_.command(); }
  nk::fw::Invocation& invocation() const { return inv_; }

  // The application handle always resolves.
  nk::fw::App& app() const { return inv_.app(); }

  // A managed state, by its type; a type never registered fails the call.
  template <class S>
  std::shared_ptr<S> state() const {
    auto s = inv_.app().states().try_get<S>();
    if (!s) throw DecodeError(state_not_managed(command()));
    return s;
  }

  // A required argument.
  template <class T>
  T get(std::string_view key) const {
    const Json& v = required(key);
    T out{};
    try {
      decode::from(v, out);
    } catch (const Mismatch& m) {
      throw DecodeError(invalid_args(key, m.what()));
    }
    return out;
  }

  // An optional argument: absent or null gives none.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json* v = present(key);
    if (!v || v->is_null()) return std::nullopt;
    T out{};
    try {
      decode::from(*v, out);
    } catch (const Mismatch& m) {
      throw DecodeError(invalid_args(key, m.what()));
    }
    return out;
  }

  static std::string state_not_managed(std::string_view command);

private:
  const Json& required(std::string_view key) const;
  const Json* present(std::string_view key) const;
  std::string invalid_args(std::string_view key, std::string_view description) const;

  nk::fw::Invocation& inv_;
};

}  // namespace app_lib
