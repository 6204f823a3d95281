#include "shared/args.hpp"

#include <cstdio>
#include <limits>

namespace app_lib {

namespace decode {

namespace {

// Strings are shown escaped, so that a value holding quotes or line breaks
// still gives a one-line, unambiguous description.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  std::string s = Json(d).dump();
  // A float always shows as one, even when it has no fraction ("1.0").
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

[[noreturn]] void invalid_value(const Json& v, std::string_view expected) {
  throw Mismatch("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}

Fields::Fields(const Json& v, std::string_view name, std::size_t count) : v_(v), name_(name), count_(count) {
  if (!v.is_object() && !v.is_array()) invalid_type(v, "struct " + std::string(name));
}

void Fields::finish() const {
  if (v_.is_array() && v_.size() > count_)
    throw Mismatch("invalid length " + std::to_string(v_.size()) + ", expected fewer elements in array");
}

const Json* Fields::next(const char* key) {
  std::size_t i = index_++;
  if (v_.is_object()) {
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }
  return i < v_.size() ? &v_[i] : nullptr;
}

void Fields::missing(const char* key) const {
  if (v_.is_object()) throw Mismatch("missing field `" + std::string(key) + "`");
  too_short();
}

void Fields::too_short() const {
  throw Mismatch("invalid length " + std::to_string(index_ - 1) + ", expected struct " + std::string(name_) +
                 " with " + std::to_string(count_) + " elements");
}

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "value";
}

void invalid_type(const Json& v, std::string_view expected) {
  throw Mismatch("invalid type: " + unexpected(v) + ", expected " + std::string(expected));
}

void from(const Json& v, std::string& out) {
  if (!v.is_string()) invalid_type(v, "a string");
  out = v.get<std::string>();
}

void from(const Json& v, bool& out) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  out = v.get<bool>();
}

void from(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    // nlohmann keeps non-negative integers as unsigned, so this one is below zero.
    invalid_value(v, "u64");
  } else {
    invalid_type(v, "u64");
  }
}

void from(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) invalid_value(v, "u32");
    out = static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    invalid_value(v, "u32");
  } else {
    invalid_type(v, "u32");
  }
}

void from(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalid_value(v, "i64");
    out = static_cast<std::int64_t>(n);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else {
    invalid_type(v, "i64");
  }
}

void from(const Json& v, double& out) {
  if (!v.is_number()) invalid_type(v, "f64");
  out = v.get<double>();
}

}  // namespace decode

std::string Args::state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`: the state must be registered with manage() before use";
}

const Json& Args::required(std::string_view key) const {
  const Json* v = present(key);
  if (!v) throw DecodeError("command " + command() + " missing required key " + std::string(key));
  return *v;
}

const Json* Args::present(std::string_view key) const {
  if (inv_.bytes_body())
    throw DecodeError("command " + command() + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  const Json& body = inv_.args();
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

void Args::check(std::string_view key, bool optional, void (*decoder)(const Json&)) const {
  const Json* v = optional ? present(key) : &required(key);
  if (!v || (optional && v->is_null())) return;
  try {
    decoder(*v);
  } catch (const Mismatch& m) {
    throw DecodeError(invalid_args(key, m.what()));
  }
}

std::string Args::invalid_args(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + command() + "`: " + std::string(description);
}

}  // namespace app_lib
