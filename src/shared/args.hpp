#pragma once
// Argument decoding for the commands of every module. Parameters are read one at a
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

// ---- failures ----------------------------------------------------------------

// A call that failed before its command ran; the text goes to the page as is.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A command's own failure; its text (of the "CATEGORY:detail" form) goes to
// the page unchanged.
class CommandError : public std::runtime_error {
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
// A module's record type brings its decoder beside it, in the record's own
// namespace: `void from(const Json& v, MyRecord& out)`, written with Fields, so
// that these templates find it by argument-dependent lookup.

namespace decode {

// How a JSON value is named in a mismatch: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Json& v);
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);
[[noreturn]] void invalid_value(const Json& v, std::string_view expected);

void from(const Json& v, std::string& out);
void from(const Json& v, bool& out);
void from(const Json& v, std::uint64_t& out);
void from(const Json& v, std::uint32_t& out);
void from(const Json& v, std::int64_t& out);
void from(const Json& v, double& out);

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

// Keys that an object of the arguments holds more than once in the text they
// came in, by the object's place in the parsed tree (which keeps only the
// last value). Record decoders refuse them: "duplicate field `{}`".
class DuplicateKeys {
public:
  // `tree` is the parse of `text`; text that does not parse yields none.
  DuplicateKeys(std::string_view text, const Json& tree);
  bool holds(const Json* object, std::string_view key) const;

private:
  std::vector<std::pair<const Json*, std::string>> found_;
};

// While one lives, the record decoders of this thread consult `keys`.
class DuplicateScope {
public:
  explicit DuplicateScope(const DuplicateKeys* keys);
  ~DuplicateScope();
  DuplicateScope(const DuplicateScope&) = delete;
  DuplicateScope& operator=(const DuplicateScope&) = delete;

private:
  const DuplicateKeys* previous_;
};

// The fields of a record, given as an object (by key) or as an array (by
// position, in declaration order). A record's decoder reads every field in
// order, then calls finish().
class Fields {
public:
  Fields(const Json& v, std::string_view name, std::size_t count);

  template <class T>
  void req(const char* key, T& out) {
    const Json* f = next(key);
    if (!f) missing(key);
    from(*f, out);
  }

  template <class T>
  void opt(const char* key, std::optional<T>& out) {
    const Json* f = next(key);
    if (!f) {
      // By position every field must be there, null standing for none.
      if (v_.is_array()) too_short();
      out.reset();
      return;
    }
    from(*f, out);
  }

  // A field that may be left out (by key, or as the trailing elements of an
  // array) and then keeps its default; null is refused like any mismatch.
  template <class T>
  void or_default(const char* key, T& out) {
    const Json* f = next(key);
    if (!f) {
      out = T{};
      return;
    }
    from(*f, out);
  }

  void finish() const;

private:
  const Json* next(const char* key);
  [[noreturn]] void missing(const char* key) const;
  [[noreturn]] void too_short() const;

  const Json& v_;
  std::string_view name_;
  std::size_t count_;
  std::size_t index_ = 0;
};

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
    decode::DuplicateScope scope(duplicates());
    try {
      using decode::from;
      from(v, out);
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
    decode::DuplicateScope scope(duplicates());
    try {
      using decode::from;
      from(*v, out);
    } catch (const Mismatch& m) {
      throw DecodeError(invalid_args(key, m.what()));
    }
    return out;
  }

  // Decodes one argument with the given decoder, for the checks a command's
  // declared parameters make before its body runs.
  void check(std::string_view key, bool optional, void (*decoder)(const Json&)) const;

  static std::string state_not_managed(std::string_view command);

private:
  const Json& required(std::string_view key) const;
  const Json* present(std::string_view key) const;
  std::string invalid_args(std::string_view key, std::string_view description) const;
  // Found on first use, when the invocation kept its arguments' text.
  const decode::DuplicateKeys* duplicates() const;

  nk::fw::Invocation& inv_;
  mutable std::unique_ptr<decode::DuplicateKeys> duplicates_;
  mutable bool scanned_ = false;
};

}  // namespace app_lib
