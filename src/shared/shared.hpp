#pragma once
// Small routines the backend's services share: tokens for jobs, sessions and
// server paths, lowercase hex, the check of text bound for a child's command
// line, and the disposal of a child killed at its time limit.
#include "runtime/process.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib {

// 32 lowercase hex digits from 16 bytes of the thread's secure generator.
std::string random_token();

// Fills the buffer from the same generator (keys, nonces); never fails.
void fill_random(std::span<std::uint8_t> out);

// Appends two lowercase hex digits per byte, in order, to out.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);
void hex_lower(std::string_view bytes, std::string& out);

// None when value may go on a child's command line; otherwise the error text
// ("OTHER:<label> contains NUL byte" / "OTHER:<label> contains newline").
// The label names the value ("path", "arg", "ffmpeg path"); the value itself
// never appears in the text.
std::optional<std::string> check_process_arg(std::string_view value, std::string_view label);

// Takes a child the caller has just killed and waits for it on a thread of its
// own; returns at once, so the caller can report its time-out without waiting.
void reap_child_thread(nk::rt::Child child);

}  // namespace app_lib
