// The text TrackEntry elements of a proxied title, turned into Void elements
// of the same size on their way to the media element.
#include "vod_proxy/internal.hpp"

#include <algorithm>
#include <charconv>

namespace app_lib::vod_proxy {

namespace mkv = app_lib::matroska;

void TextEntryCell::set(std::vector<std::uint64_t> offsets) {
  std::lock_guard lock(mu_);
  if (!offsets_) offsets_ = std::move(offsets);
}

std::optional<std::vector<std::uint64_t>> TextEntryCell::get() const {
  std::lock_guard lock(mu_);
  return offsets_;
}

std::optional<std::uint64_t> answer_first_byte(int status, const std::optional<std::string>& content_range) {
  if (status == 200) return 0;
  if (status != 206 || !content_range) return std::nullopt;
  std::string_view v = *content_range;
  constexpr std::string_view kUnit = "bytes ";
  if (v.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  v.remove_prefix(kUnit.size());
  std::uint64_t first = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
  if (ec != std::errc{} || end == v.data() || end == v.data() + v.size() || *end != '-') return std::nullopt;
  return first;
}

TextEntryVoider::TextEntryVoider(SessionPtr session, std::optional<std::uint64_t> first_byte, bool as_sent)
    : session_(std::move(session)), next_(first_byte) {
  if (as_sent) {
    decide({});
    return;
  }
  // What an earlier answer or the probe found holds for every answer; before
  // that, an answer from the first byte reads the front itself, and one that
  // starts later passes as it is.
  auto known = session_->text_entries.get();
  if (known || next_ != std::uint64_t{0}) decide(known.value_or(std::vector<std::uint64_t>{}));
}

std::vector<std::uint64_t> text_entry_offsets(const mkv::FrontTrackEntries& found) {
  std::vector<std::uint64_t> offsets;
  for (const auto& e : found.entries)
    if (is_cue_text_track(e.track)) offsets.push_back(e.offset);
  return offsets;
}

void TextEntryVoider::decide(std::vector<std::uint64_t> offsets) {
  offsets_ = std::move(offsets);
  front_ = std::string();
  decided_ = true;
}

void TextEntryVoider::give_up() {
  if (!decided_) decide(session_->text_entries.get().value_or(std::vector<std::uint64_t>{}));
}

void TextEntryVoider::observe(std::string_view piece) {
  if (decided_) return;
  front_.append(piece);
  const mkv::FrontTrackEntries found = mkv::locate_track_entries(front_);
  if (!found.complete) {
    if (front_.size() > kFrontHoldLimit) give_up();
    return;
  }
  std::vector<std::uint64_t> offsets = text_entry_offsets(found);
  session_->text_entries.set(offsets);
  decide(std::move(offsets));
}

void TextEntryVoider::rewrite(std::string& piece) {
  if (!next_) return;
  const std::uint64_t from = *next_;
  const std::uint64_t to = from + piece.size();
  for (std::uint64_t at : offsets_)
    if (at >= from && at < to && static_cast<unsigned char>(piece[at - from]) == 0xAE)
      piece[static_cast<std::size_t>(at - from)] = static_cast<char>(0xEC);
  *next_ = to;
}

}  // namespace app_lib::vod_proxy
