/*
 * Decodes the JSON arguments of one call into typed values and words the failures. Args looks a
 * key up in the invocation, then runs a decoder inside a DuplicateScope; a decoder reports trouble
 * by throwing Mismatch, which Args turns into a DecodeError naming key and command. Records are
 * read through Fields, whose calls must follow declaration order. The parsed tree has lost
 * repeated keys, so a second pass over the text finds them, and a thread-local pointer carries the
 * result to Fields without an extra decoder parameter.
 */
#include "shared/args.hpp"

#include <cstdio>
#include <limits>
#include <set>

namespace app_lib {

namespace decode {

namespace {

// Strings are shown escaped, so that a value holding quotes or line breaks
// still gives a one-line, unambiguous description.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Bytes are taken unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, pass
  // through unchanged; as negative chars they would fall under the control-character test.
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
  // A non-finite number is dumped as null; the n in the set below keeps it from becoming "null.0".
  std::string s = Json(d).dump();
  // A float always shows as one, even when it has no fraction ("1.0").
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// ---- keys given twice ------------------------------------------------------------

namespace {

thread_local const DuplicateKeys* active_duplicates = nullptr;

// "/a/0/b" with the pointer escapes ("~0", "~1").
std::string pointer_token(std::string_view s) {
  // One pass over the characters keeps the escapes from being escaped again: "a/b~c" gives
  // "a~1b~0c".
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Walks the text as the parser reads it, keeping the pointer of the value
// being read and, for every object, the keys it has had.
class DuplicateScan {
public:
  using Sax = nlohmann::json_sax<Json>;
  std::vector<std::pair<std::string, std::string>> found;  // object pointer, key

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Sax::number_integer_t) { return value(); }
  bool number_unsigned(Sax::number_unsigned_t) { return value(); }
  bool number_float(Sax::number_float_t, const Sax::string_t&) { return value(); }
  bool string(Sax::string_t&) { return value(); }
  bool binary(Sax::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Sax::string_t& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      // The later value replaces the earlier one in the tree, and with it
      // whatever was found inside the earlier one.
      const std::string inner = f.pointer + "/" + pointer_token(k);
      // For {"a":{"x":1,"x":2},"a":{}} the first "a" left the entry ("/a", "x"); the second "a"
      // erases it and records ("", "a"). The slash added to the prefix keeps "/ab" from counting
      // as inside "/a".
      std::erase_if(found, [&](const auto& d) { return d.first == inner || d.first.rfind(inner + "/", 0) == 0; });
      found.emplace_back(f.pointer, k);
    }
    f.key = k;
    return true;
  }
  // Returning false makes sax_parse fail, and the DuplicateKeys constructor then drops whatever
  // was found so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
  struct Frame {
    bool object = false;
    std::string pointer;
    std::set<std::string> keys;
    std::string key;
    std::size_t next_index = 0;
  };

  // The pointer of the value that starts now.
  std::string child_pointer() {
    if (stack_.empty()) return "";
    Frame& f = stack_.back();
    return f.pointer + "/" + (f.object ? pointer_token(f.key) : std::to_string(f.next_index++));
  }
  bool value() {
    // Called for its side effect: inside an array it advances next_index, so scalars must be
    // counted too. In [1,{"k":2}] the object gets "/1" only because the 1 took index 0.
    child_pointer();
    return true;
  }
  bool open(bool object) {
    Frame f;
    f.object = object;
    // This must come before the push, since it reads the parent's frame from the top of the stack.
    f.pointer = child_pointer();
    stack_.push_back(std::move(f));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

DuplicateKeys::DuplicateKeys(std::string_view text, const Json& tree) {
  DuplicateScan scan;
  if (!Json::sax_parse(text, &scan)) return;
  for (auto& [pointer, key] : scan.found) {
    try {
      // Addresses of tree nodes are kept, so the tree must outlive this object and stay unmodified
      // while it is in use.
      found_.emplace_back(&tree.at(Json::json_pointer(pointer)), std::move(key));
    } catch (const nlohmann::json::exception&) {
      // The tree is not the parse of this text after all.
    }
  }
}

bool DuplicateKeys::holds(const Json* object, std::string_view key) const {
  for (const auto& [o, k] : found_)
    if (o == object && k == key) return true;
  return false;
}

// The earlier pointer is put back at the end, so scopes may nest but must end in reverse order on
// the same thread. A null pointer turns the check off meanwhile.
DuplicateScope::DuplicateScope(const DuplicateKeys* keys) : previous_(active_duplicates) { active_duplicates = keys; }
DuplicateScope::~DuplicateScope() { active_duplicates = previous_; }

// ---- values ------------------------------------------------------------------------

[[noreturn]] void invalid_value(const Json& v, std::string_view expected) {
  throw Mismatch("invalid value: " + unexpected(v) + ", expected " + std::string(expected));
}

Fields::Fields(const Json& v, std::string_view name, std::size_t count) : v_(v), name_(name), count_(count) {
  if (!v.is_object() && !v.is_array()) invalid_type(v, "struct " + std::string(name));
}

void Fields::finish() const {
  // Only surplus array elements are refused here; unknown keys of an object pass. Too few elements
  // are reported by the field reads themselves.
  if (v_.is_array() && v_.size() > count_)
    throw Mismatch("invalid length " + std::to_string(v_.size()) + ", expected fewer elements in array");
}

const Json* Fields::next(const char* key) {
  // The position advances on every call, found or not, so skipping or reordering a field read
  // shifts all later ones when the record is an array.
  std::size_t i = index_++;
  if (v_.is_object()) {
    if (active_duplicates && active_duplicates->holds(&v_, key))
      throw Mismatch("duplicate field `" + std::string(key) + "`");
    auto it = v_.find(key);
    // Null means the key is absent; a key holding JSON null yields a pointer to that value, and
    // the field's decoder judges it.
    return it == v_.end() ? nullptr : &*it;
  }
  return i < v_.size() ? &v_[i] : nullptr;
}

void Fields::missing(const char* key) const {
  if (v_.is_object()) throw Mismatch("missing field `" + std::string(key) + "`");
  too_short();
}

void Fields::too_short() const {
  // next() has already stepped past the field that was not there, hence the minus one: with two
  // elements and three required fields, index_ is 3 and the text says length 2.
  throw Mismatch("invalid length " + std::to_string(index_ - 1) + ", expected struct " + std::string(name_) +
                 " with " + std::to_string(count_) + " elements");
}

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Read as unsigned so that values above the int64 maximum are not shown as negative.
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
    // Tested before the cast, which would otherwise wrap 4294967296 to 0.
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
  // Integers are accepted as well; beyond 2^53 they may be rounded, as 9007199254740993 becomes
  // 9007199254740992.
  out = v.get<double>();
}

}  // namespace decode

std::string Args::state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`: the state must be registered with manage() before use";
}

const Json& Args::required(std::string_view key) const {
  const Json* v = present(key);
  // Only an absent key fails here; a null is returned and left to the decoder.
  if (!v) throw DecodeError("command " + command() + " missing required key " + std::string(key));
  return *v;
}

const Json* Args::present(std::string_view key) const {
  // This comes before any lookup, so a bytes payload fails the call even when the argument is
  // optional.
  if (inv_.bytes_body())
    throw DecodeError("command " + command() + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  const Json& body = inv_.args();
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

const decode::DuplicateKeys* Args::duplicates() const {
  if (!scanned_) {
    // Set before the scan, so the text is looked at once per Args, even when there is none; the
    // result is then null, which DuplicateScope accepts. Nothing locks these mutable members, so
    // one Args must not decode on two threads at once.
    scanned_ = true;
    if (const std::string* text = inv_.args_text())
      duplicates_ = std::make_unique<decode::DuplicateKeys>(*text, inv_.args());
  }
  return duplicates_.get();
}

void Args::check(std::string_view key, bool optional, void (*decoder)(const Json&)) const {
  const Json* v = optional ? present(key) : &required(key);
  // Null counts as absent only for an optional argument; for a required one it goes to the
  // decoder. Returning here also spares the duplicate scan.
  if (!v || (optional && v->is_null())) return;
  decode::DuplicateScope scope(duplicates());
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
