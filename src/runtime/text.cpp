#include "runtime/text.hpp"

namespace nk::rt {

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // The second byte has the narrower range of its lead byte; a byte that
    // breaks the sequence is not part of the replaced piece and is read again.
    std::size_t good = 0;
    if (len) {
      good = 1;
      while (good < len && i + good < n) {
        unsigned char t = s[i + good];
        unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
        if (t < l || t > h) break;
        ++good;
      }
    }
    if (len && good == len) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good ? good : 1;
    }
  }
  return out;
}

}  // namespace nk::rt
