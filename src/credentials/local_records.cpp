// The records of a run without a Secret Service, and the opt-in file that
// keeps them from one run to the next. The file is the user's own choice and
// the pages say beside the switch that it is not protected.
#include "credentials/credentials.hpp"
#include "credentials/errors.hpp"

#include "runtime/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::credentials {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

// The file's text, or none when it does not exist. A link is never followed.
std::optional<std::string> read_records_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw CommandError(errors::records_file_failed("read", os_text(errno)));
  }
  std::string text;
  struct stat st {};
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (!err && !S_ISREG(st.st_mode)) err = EINVAL;
  char buf[8192];
  while (!err) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  if (err) throw CommandError(errors::records_file_failed("read", os_text(err)));
  return text;
}

}  // namespace

LocalRecords::LocalRecords(fs::path file) : file_(std::move(file)) {}

void LocalRecords::load_once() {
  if (loaded_) return;
  loaded_ = true;
  if (file_.empty()) return;
  auto text = read_records_file(file_);
  if (!text) return;
  // A file that does not parse holds nothing usable; the next write replaces it.
  const Json doc = Json::parse(*text, nullptr, false);
  ::explicit_bzero(text->data(), text->size());
  if (!doc.is_object()) return;
  for (const auto& [key, value] : doc.items())
    if (value.is_string()) records_.try_emplace(key, value.get<std::string>());
}

bool LocalRecords::file_on() {
  if (file_.empty()) return false;
  load_once();
  struct stat st {};
  return ::lstat(file_.c_str(), &st) == 0;
}

void LocalRecords::save() {
  Json doc = Json::object();
  for (const auto& [key, secret] : records_) doc[key] = secret;
  std::string text = doc.dump();
  auto failed = nk::rt::write_file_atomic(file_, text, 0600);
  ::explicit_bzero(text.data(), text.size());
  if (failed) throw CommandError(errors::records_file_failed("written", failed->code.message()));
}

void LocalRecords::set_file(bool on) {
  if (file_.empty()) throw CommandError(errors::records_file_failed("written", "no data folder"));
  load_once();
  if (on) {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    save();
  } else if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    throw CommandError(errors::records_file_failed("removed", os_text(errno)));
  }
}

std::optional<std::string> LocalRecords::get(const std::string& key) {
  load_once();
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void LocalRecords::put(const std::string& key, std::string secret) {
  const bool persist = file_on();
  records_[key] = std::move(secret);
  if (persist) save();
}

bool LocalRecords::erase(const std::string& key) {
  const bool persist = file_on();
  const bool had = records_.erase(key) > 0;
  if (had && persist) save();
  return had;
}

void LocalRecords::clear() {
  const bool persist = file_on();
  records_.clear();
  if (persist) save();
}

std::map<std::string, std::string> LocalRecords::take_all() {
  load_once();
  return std::exchange(records_, {});
}

}  // namespace app_lib::credentials
