// The update check, the download with its signature check, and the hand-off:
// the verified bundle replaces the program file and the program starts anew.
#include "framework/plugins/updater.hpp"

#include "runtime/http.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <variant>

namespace nk::fw::updater {

using nlohmann::json;

namespace {

// Finds a newer version, downloads it and puts it in place of the program file. updater_builder()
// collects the settings, build() checks them, and check() asks the endpoints in turn; offer()
// turns a feed document into an Update that carries its own copy of the settings for
// download_and_install(). The download goes piece by piece into a temporary file and into the
// signature check. Only when the signature verifies and its comment names the offered version is
// the file renamed over the program and the relaunch function called.
constexpr std::size_t kMaxFeedBytes = 1 << 20;

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// ---- versions ---------------------------------------------------------------------

struct SemVer {
  std::uint64_t core[3] = {0, 0, 0};
  // Empty for a release; compare_versions() relies on that to rank a release above its
  // pre-releases.
  std::vector<std::string> pre;
};

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "v1.9.0-rc.1+5" into the core 1, 9, 0 and the pre-release parts "rc" and "1". Exactly
// three core numbers are required, and a text that does not fit throws Error.
SemVer parse_version(std::string_view text) {
  // The view is shortened step by step below, so the full text is kept for the error message.
  const std::string original(text);
  auto bad = [&]() -> Error { return Error("\"" + original + "\" is not a version"); };
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find('+'));  // build metadata has no precedence
  SemVer v;
  // Looked for after the build metadata is cut off, so the dash in "1.0.0+a-b" does not start a
  // pre-release.
  const auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const std::string_view part = core.substr(0, dot);
    if ((i < 2) == (dot == std::string_view::npos)) throw bad();
    // The largest 19-digit number is below 2^64, so the conversion cannot overflow. Leading zeros
    // are refused, as in "1.02.3".
    if (!numeric(part) || (part.size() > 1 && part[0] == '0') || part.size() > 19) throw bad();
    v.core[i] = std::stoull(std::string(part));
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    // The empty part left by "1.0.0-" or "1.0.0-a..b" fails the check, so each stored part has at
    // least one character.
    for (;;) {
      const auto dot = pre.find('.');
      const std::string_view id = pre.substr(0, dot);
      const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      });
      if (!ok || (numeric(id) && id.size() > 1 && id[0] == '0')) throw bad();
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  return v;
}

// Compares numbers without converting them, so their length does not matter: "9" is shorter than
// "10" and ranks below it, where plain text order would say the opposite. This holds only because
// parse_version() refuses leading zeros.
int compare_ids(const std::string& a, const std::string& b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;  // numbers rank below words
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// ---- the feed ---------------------------------------------------------------------

boost::asio::awaitable<std::optional<json>> fetch_feed(const Settings& s, const std::string& url) {
  rt::http::Request req;
  req.url = url;
  req.follow_redirects = true;
  req.timeout = s.feed_timeout;
  req.headers = {{"Accept", "application/json"}};
  std::unique_ptr<rt::http::Stream> stream;
  std::string body;
  try {
    stream = co_await rt::http::open(std::move(req));
    const int status = stream->head().status;
    // "No content": nothing is offered.
    if (status == 204) co_return std::nullopt;
    if (status < 200 || status > 299) throw Error("the update feed answered with status " + std::to_string(status));
    // The limit of 1,048,576 bytes bounds how much a server can make the program hold in memory.
    body = co_await stream->read_all(kMaxFeedBytes);
  } catch (const rt::http::Error& e) {
    // Transport errors become Error because check() catches only that type before it moves on to
    // the next endpoint.
    throw Error(std::string("the update feed could not be fetched: ") + e.what());
  }
  json doc = json::parse(body, nullptr, false);
  // Bad JSON parses to a discarded value, which is not an object either, so this one test covers
  // both cases.
  if (!doc.is_object()) throw Error("the update feed is not a JSON object");
  co_return doc;
}

// Returns none when the feed is well formed but has nothing for this program: the same or an older
// version, or no entry for the target. A missing version or an incomplete entry throws instead,
// which lets check() try another endpoint.
std::optional<Update> offer(const Settings& s, json doc) {
  const auto v = doc.find("version");
  if (v == doc.end() || !v->is_string()) throw Error("the update feed names no version");
  std::string version = v->get<std::string>();
  if (compare_versions(version, s.current_version) <= 0) return std::nullopt;
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::nullopt;
  const auto entry = platforms->find(s.target);
  if (entry == platforms->end()) return std::nullopt;
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    throw Error("the update feed's entry for " + s.target + " lacks its url or signature");
  Update u;
  // The comparison above has already thrown for an empty version, so front() is valid here.
  if (version.front() == 'v') version.erase(0, 1);
  u.version = std::move(version);
  if (doc.contains("notes") && doc["notes"].is_string()) u.notes = doc["notes"].get<std::string>();
  u.download_url = (*entry)["url"].get<std::string>();
  u.signature = (*entry)["signature"].get<std::string>();
  // Has to come after the last read of doc, because the iterators above point into it.
  u.raw = std::move(doc);
  u.settings = s;
  return u;
}

// ---- installing ---------------------------------------------------------------------

std::optional<std::uint64_t> content_length(const rt::http::ResponseHead& head) {
  const auto v = head.header("Content-Length");
  if (!v || !numeric(*v) || v->size() > 19) return std::nullopt;
  return std::stoull(*v);
}

// The new program is written beside the old one, so that the rename that
// puts it in place stays on one file system and is atomic.
class StagedFile {
public:
  explicit StagedFile(const std::filesystem::path& target) {
    // For /opt/app/prog this gives /opt/app/.prog.update- and six characters, which mkostemp fills
    // in directly in tmpl; path_ can therefore be set only after the call.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) throw Error("the update cannot be written beside the program: " + system_text(errno));
    path_ = tmpl;
  }
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    // path_ is emptied once the rename succeeds, so this removes the temporary file only when the
    // download, the check or the replacement failed.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void write(std::string_view bytes) {
    // The system may accept only part of the bytes, so the rest is offered again until none are
    // left.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 sets no errno, so it is reported as an I/O error and does not loop forever.
      if (n <= 0) throw Error("the update could not be written: " + system_text(n < 0 ? errno : EIO));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Takes the installed program's permissions and moves over it.
  void replace(const std::filesystem::path& target) {
    struct stat st {};
    // mkostemp creates the file readable and writable by its owner alone, so the mode has to be
    // set before the file can serve as a program; 0755 applies when there is no old file to copy
    // from.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    // The contents are forced to disk before the rename. Otherwise a power loss could leave the
    // program's name on an incomplete file.
    if (::fchmod(fd_, mode | S_IRUSR | S_IXUSR) != 0 || ::fsync(fd_) != 0)
      throw Error("the update could not be written: " + system_text(errno));
    ::close(std::exchange(fd_, -1));
    if (::rename(path_.c_str(), target.c_str()) != 0)
      throw Error("the program could not be replaced: " + system_text(errno));
    path_.clear();
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The program is already replaced here, so failing to sync the folder is not reported as a
    // failed update.
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

private:
  int fd_ = -1;
  std::string path_;
};

std::filesystem::path installed_program() {
  std::error_code ec;
  // If the link cannot be read, the path stays empty and build() refuses it.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // After an earlier replacement the link names the old, removed file.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    exe.resize(exe.size() - kDeleted.size());
  return exe;
}

// Starts the program file anew with this run's arguments; it outlives us.
void start_again(const std::filesystem::path& program) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  rt::SpawnOptions opts;
  // The arguments are separated by NUL bytes, so spaces and empty arguments survive the restart.
  for (std::string arg; std::getline(cmdline, arg, '\0');) opts.argv.push_back(arg);
  // Makes sure there is a first element to assign to when the command line could not be read.
  if (opts.argv.empty()) opts.argv.emplace_back();
  // The first argument may be a relative or bare name, so it is replaced with the path of the
  // installed file.
  opts.argv[0] = program.string();
  opts.outlive_parent = true;
  try {
    rt::Child child = rt::spawn(opts);
    // Not waited for: it is the program from now on.
    child.release();
  } catch (const std::system_error& e) {
    throw Error("the new version could not be started: " + e.code().message());
  }
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const SemVer x = parse_version(a), y = parse_version(b);
  for (int i = 0; i < 3; ++i)
    if (x.core[i] != y.core[i]) return x.core[i] < y.core[i] ? -1 : 1;
  // A pre-release ranks below its release.
  if (x.pre.empty() || y.pre.empty()) return x.pre.empty() == y.pre.empty() ? 0 : x.pre.empty() ? 1 : -1;
  // For 1.2.0-rc.2 and 1.2.0-rc.10 the "rc" parts are equal and 2 ranks below 10, so the result is
  // -1.
  for (std::size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i)
    if (const int c = compare_ids(x.pre[i], y.pre[i])) return c;
  // When one list is the beginning of the other, the longer one ranks higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return x.pre.size() == y.pre.size() ? 0 : x.pre.size() < y.pre.size() ? -1 : 1;
}

// Chosen when the program is compiled, so a 32-bit build on a 64-bit machine still asks for its
// own kind. The text must equal a key under the feed's "platforms".
std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Replaces the whole list; check() tries the addresses in the order given.
UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  settings_.endpoints = std::move(urls);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::install_path(std::filesystem::path path) {
  settings_.install_path = std::move(path);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::relaunch(std::function<void(const std::filesystem::path&)> fn) {
  settings_.relaunch = std::move(fn);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::target(std::string name) {
  settings_.target = std::move(name);
  return *this;
}

// The key and the version are parsed just to raise their errors now and not in the middle of an
// update; the results are dropped and the settings keep the original texts.
Updater UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) throw Error("no update endpoint is configured");
  const auto file = base64_decode(settings_.pubkey);
  if (!file) throw Error("the configured update key is not Base64");
  parse_public_key(*file);
  parse_version(settings_.current_version);
  if (settings_.install_path.empty()) throw Error("the installed program is unknown");
  return Updater(settings_);
}

// Leaves the endpoints empty, so the caller has to set them before build() succeeds.
UpdaterBuilder updater_builder(App& app) {
  Settings s;
  s.current_version = app.context().identity.version;
  const Json& cfg = app.context().plugin_config;
  if (cfg.is_object() && cfg.contains("updater") && cfg["updater"].is_object()) {
    const Json& u = cfg["updater"];
    if (u.contains("pubkey") && u["pubkey"].is_string()) s.pubkey = u["pubkey"].get<std::string>();
  }
  s.target = platform_target();
  s.install_path = installed_program();
  // Holds the application by reference, so the application must outlive the settings and each
  // Update copied from them. The exit is requested only after the new process has started; if
  // starting it throws, this program keeps running.
  s.relaunch = [&app](const std::filesystem::path& program) {
    start_again(program);
    app.request_exit(0);
  };
  return UpdaterBuilder(std::move(s));
}

// The first endpoint that gives a usable answer decides, even when that answer is "nothing newer".
// If all of them fail, the message of the last failure is thrown.
boost::asio::awaitable<std::optional<Update>> Updater::check() const {
  std::string last;
  for (const auto& endpoint : settings_.endpoints) {
    try {
      auto doc = co_await fetch_feed(settings_, endpoint);
      if (!doc) co_return std::nullopt;
      // Called inside the try block, so a feed that was fetched but is malformed also leads on to
      // the next endpoint.
      co_return offer(settings_, std::move(*doc));
    } catch (const Error& e) {
      last = e.what();
    }
  }
  throw Error(last);
}

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  // An empty text would be found at every position, so it must never count as named.
  if (version.empty()) return false;
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // One bad match does not end the search: in "11.2.3 1.2.3" the hit inside the first word is
  // refused and the second word is accepted.
  for (std::size_t at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
    std::size_t start = at;
    // A "v" just before the version belongs to it.
    if (start > 0 && (comment[start - 1] == 'v' || comment[start - 1] == 'V')) --start;
    const bool clean_start = start == 0 || (!alnum(comment[start - 1]) && comment[start - 1] != '.');
    const std::size_t end = at + version.size();
    const char next = end < comment.size() ? comment[end] : '\0';
    const char after = end + 1 < comment.size() ? comment[end + 1] : '\0';
    // What may follow: nothing, a separator, or a file extension; not another
    // digit, part or pre-release or build label.
    const bool clean_end = next == '\0' || (!alnum(next) && next != '.' && next != '-' && next != '+') ||
                           (next == '.' && !digit(after) && after != '\0');
    if (clean_start && clean_end) return true;
  }
  return false;
}

boost::asio::awaitable<void> download_and_install(const Update& update, ChunkCallback on_chunk,
                                                  std::function<void()> on_finished) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A reference into the caller's update, so that object must stay alive until this coroutine has
  // finished.
  const Settings& s = update.settings;
  const auto key_file = base64_decode(s.pubkey);
  if (!key_file) throw Error("the configured update key is not Base64");
  const auto signature = base64_decode(update.signature);
  if (!signature) throw Error("the update's signature is not Base64");
  // A signature that cannot be read is refused before anything is fetched.
  SignatureCheck check(parse_public_key(*key_file), *signature);

  rt::http::Request req;
  req.url = update.download_url;
  req.follow_redirects = true;
  // Limits only the wait for the response head; the body may take as long as it needs while data
  // keeps coming, which the stall timer below watches.
  req.head_timeout = s.feed_timeout;
  std::unique_ptr<rt::http::Stream> stream;
  try {
    stream = co_await rt::http::open(std::move(req));
  } catch (const rt::http::Error& e) {
    throw Error(std::string("the update could not be downloaded: ") + e.what());
  }
  const int status = stream->head().status;
  if (status < 200 || status > 299) throw Error("the update download answered with status " + std::to_string(status));
  const auto length = content_length(stream->head());

  StagedFile staged(s.install_path);
  rt::Clock& clock = rt::Runtime::global().clock();
  std::uint64_t total = 0;
  for (;;) {
    std::variant<std::optional<std::string>, std::monostate> next;
    try {
      // Whichever finishes first cancels the other: index 0 holds the read's result, index 1 means
      // the timer ran out. Every round starts a new timer, so it measures silence and not total
      // time.
      next = co_await (stream->read() || clock.sleep_for(s.stall_timeout));
    } catch (const rt::http::Error& e) {
      throw Error(std::string("the update download failed: ") + e.what());
    }
    if (next.index() == 1) throw Error("the update download stalled");
    auto& chunk = std::get<0>(next);
    // An absent chunk marks the end of the body, while an empty one is merely skipped.
    if (!chunk) break;
    if (chunk->empty()) continue;
    total += chunk->size();
    // Tested before the write, so the temporary file never grows beyond the limit.
    if (total > s.max_bundle_bytes) throw Error("the update is larger than " + std::to_string(s.max_bundle_bytes) + " bytes");
    // The file and the signature check must receive the same bytes in the same order, or the check
    // would say nothing about what gets installed.
    staged.write(*chunk);
    check.update(*chunk);
    if (on_chunk) on_chunk(chunk->size(), length);
  }
  // Tells that the download is complete, not that it is verified or installed; the steps below can
  // still throw.
  if (on_finished) on_finished();
  // Nothing is installed unless the bytes verify, and the signed comment
  // names the version offered: a compromised feed could otherwise offer an
  // older signed bundle, with its genuine signature, as the newer one.
  check.verify();
  if (!trusted_comment_names_version(check.trusted_comment(), update.version))
    throw Error("the update's signature is for another version than " + update.version);
  staged.replace(s.install_path);
  // Without a relaunch function the new file is in place and the running program simply carries
  // on.
  if (s.relaunch) s.relaunch(s.install_path);
}

}  // namespace nk::fw::updater
