#include "updater/updater.hpp"

namespace app_lib::updater {

using nlohmann::json;

void ProgressEvents::chunk(std::uint64_t bytes, std::optional<std::uint64_t> content_length) {
  if (!started_) {
    started_ = true;
    emit_(json{{"event", "Started"}, {"data", {{"contentLength", content_length ? json(*content_length) : json()}}}});
  }
  accumulated_ += bytes;
  // The bytes after the last "Progress" are never reported as progress:
  // "Finished" follows them, so the sum never exceeds the download.
  if (accumulated_ >= kProgressStep) {
    emit_(json{{"event", "Progress"}, {"data", {{"chunkLength", accumulated_}}}});
    accumulated_ = 0;
  }
}

void ProgressEvents::finished() { emit_(json{{"event", "Finished"}}); }

}  // namespace app_lib::updater
