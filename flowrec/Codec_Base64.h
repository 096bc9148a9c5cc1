#pragma once

#include <cstdint>
#include <string>

namespace varnel {

// Base64 of RFC 4648 with MIME line breaks (CR LF after every 76 characters).
// Stateless; the camera connection uses it for Basic authentication.
class Codec_Base64 {
 public:
  // 0 on success, 1 on a character outside the alphabet or a partial group.
  // output is "" on failure.
  static int32_t Decode(const std::string& input, std::string& output);
  // Always 0.
  static int32_t Encode(const std::string& input, std::string& output);
};

}  // namespace varnel
