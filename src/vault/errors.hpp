#pragma once
// Every text the vault reports, built in one place. The vault's own failures
// are short lower-case texts without a category; file failures carry the
// system's description and " (os error N)", which the failure classification
// of downloads looks into; "DISK_FULL" is a bare code the interface knows.
// None of them carries a download's address or any key material.
#include <string>
#include <string_view>

namespace app_lib::vault::errors {

// "No space left on device (os error 28)".
std::string os_error(int err);
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

// Places
inline constexpr std::string_view kInvalidId = "invalid download id";
std::string no_app_data_dir(std::string_view detail);
inline constexpr std::string_view kNoDataDirKnown = "the application has no data folder";

// The device key
inline constexpr std::string_view kKeyGone = "the download key is gone from the password store";
std::string store_unavailable(std::string_view detail);
inline constexpr std::string_view kStoreLocked = "the password store is locked: unlock it to open the downloads";
inline constexpr std::string_view kStoredKeyDamaged = "the stored key is damaged";
std::string cannot_read_key(std::string_view os_text);
std::string cannot_set_damaged_key_aside(std::string_view os_text);
std::string cannot_store_key(std::string_view detail);
// The damaged key file was kept under `kept_as`; the next load makes a new key.
std::string damaged_key_set_aside(std::string_view kept_as);

// The container
inline constexpr std::string_view kTruncated = "truncated container";
inline constexpr std::string_view kNotContainer = "not a vault container";
inline constexpr std::string_view kUnsupportedVersion = "unsupported container version";
inline constexpr std::string_view kUnsupportedChunkSize = "unsupported chunk size";
inline constexpr std::string_view kCannotUnlock = "cannot unlock this download";
inline constexpr std::string_view kKeyWrapFailed = "key wrap failed";
inline constexpr std::string_view kWrappedKeyLength = "unexpected wrapped key length";
inline constexpr std::string_view kEncryptFailed = "encrypt failed";
inline constexpr std::string_view kChunkIntegrity = "chunk failed its integrity check";

// The index
inline constexpr std::string_view kCannotStoreIndex = "cannot store the download index";

// Commands and jobs
inline constexpr std::string_view kDiskFull = "DISK_FULL";
inline constexpr std::string_view kStillStopping =
    "the earlier download of this title is still stopping; try again in a moment";

// Downloads. Texts built from a client error carry that error's own words,
// which never hold the request's address.
inline constexpr std::string_view kRetryPrefix = "RETRY:";
inline constexpr std::string_view kAccountBusy = "ACCOUNT_BUSY";
inline constexpr std::string_view kPlaylistNotAFile = "PLAYLIST_NOT_A_FILE";
inline constexpr std::string_view kFileChanged = "the file changed on the server";
inline constexpr std::string_view kTimedOut = "the server stopped sending";
inline constexpr std::string_view kTooLarge = "the playlist is too large";
inline constexpr std::string_view kBodyEndedEarly = "the body ended before its announced length";
inline constexpr std::string_view kWrongRange = "the server sent another part of the file than the one asked for";
inline constexpr std::string_view kUnusableUserAgent = "the user agent holds characters a header cannot carry";
inline constexpr std::string_view kNoPlayableQuality = "this stream lists no playable quality";
inline constexpr std::string_view kQualityUnusable = "this stream's quality has an unusable address";
inline constexpr std::string_view kTrackUnusable = "a track has an unusable address";
inline constexpr std::string_view kInitUnusable = "an init segment has an unusable address";
inline constexpr std::string_view kKeyUnusable = "a key has an unusable address";
inline constexpr std::string_view kSegmentUnusable = "a segment has an unusable address";
inline constexpr std::string_view kNotPublic =
    "a part of this download points at a local or private address";
inline constexpr std::string_view kEncodedAnswer =
    "the server sent this download compressed although it was asked not to";
inline constexpr std::string_view kTooManyRedirects = "the server redirected too many times";
inline constexpr std::string_view kRedirectUnusable = "the server redirected to an unusable address";
std::string cannot_reach(std::string_view detail);
std::string interrupted(std::string_view detail);
std::string cannot_open_download(std::string_view system_text);

// Playback
inline constexpr std::string_view kNotOnDevice = "this download is not on the device";
inline constexpr std::string_view kNotFinished = "this download is not finished";
inline constexpr std::string_view kIndexUnusable = "the index of this download is missing or damaged";
std::string cannot_start_playback(std::string_view system_text);

// Answers of the playback server
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kUnknownSession = "unknown session";
inline constexpr std::string_view kNotInDownload = "not in this download";
inline constexpr std::string_view kGone = "gone";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kStillDownloading = "still downloading";

}  // namespace app_lib::vault::errors
