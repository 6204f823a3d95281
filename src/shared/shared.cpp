/*
 * Random bytes come from one helper that either fills the whole buffer or panics, so its callers
 * have no failure to handle. Tokens are such bytes written as hex. The other routines check text
 * bound for a command line and pass a killed child on to be reaped.
 */
#include "shared/shared.hpp"

#include "shared/errors.hpp"

#include "runtime/panic.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>

namespace app_lib {

namespace {

// OpenSSL keeps a generator per thread, seeded and reseeded from the system.
// Should it ever refuse, the kernel's generator is asked directly.
void secure_random(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      // A signal cut the call short before any byte was written, so it is simply asked again.
      if (errno == EINTR) continue;
      nk::rt::panic("no secure random source available");
    }
    // The kernel may deliver fewer bytes than asked for; the loop goes on behind those already
    // written.
    got += static_cast<std::size_t>(r);
  }
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) { secure_random(out.data(), out.size()); }

std::string random_token() {
  std::uint8_t bytes[16];
  secure_random(bytes, sizeof bytes);
  std::string out;
  out.reserve(32);
  hex_lower(std::span<const std::uint8_t>(bytes, sizeof bytes), out);
  return out;
}

void hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x3f gives "3", then "f".
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
}

void hex_lower(std::string_view bytes, std::string& out) {
  hex_lower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
}

std::optional<std::string> check_process_arg(std::string_view value, std::string_view label) {
  // Arguments reach a program as NUL-terminated strings, so text behind a NUL would be lost. This
  // check comes first and decides the message when both faults are present.
  if (value.find('\0') != std::string_view::npos) return shared_errors::arg_has_nul(label);
  if (value.find_first_of("\n\r") != std::string_view::npos) return shared_errors::arg_has_newline(label);
  return std::nullopt;
}

void reap_child_thread(nk::rt::Child child) {
  if (!child.valid()) return;
  // Giving up the handle leaves the background reaper alone responsible for the process.
  nk::rt::reap_in_background(child.release());
}

}  // namespace app_lib
