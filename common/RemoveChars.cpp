/*
 * Copies the text byte by byte, skipping those found in chars; empty chars removes nothing.
 */
#include "common/RemoveChars.h"

namespace varnel {

std::string RemoveChars(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (chars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace varnel
