// Camera input: HTTP response header, multipart parts and one-image answers,
// fed in pieces whose sizes come from the input itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flowrec/CameraInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0];
  const unsigned chunkSeed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  varnel::CameraInput input;
  if (mode & 1) {
    // One-image answer: all bytes, then the peer closes.
    input.AppendToInputBuffer(bytes);
    std::string image;
    if (input.ReadPollingResponse(image) && image.size() > bytes.size()) __builtin_trap();
    return 0;
  }
  bool headerDone = (mode & 2) != 0;
  if (headerDone) input.setBoundary("--b");
  size_t at = 0;
  size_t chunk = 1 + chunkSeed % 64;
  size_t parts = 0;
  while (at < bytes.size()) {
    const size_t n = std::min(chunk, bytes.size() - at);
    input.AppendToInputBuffer(bytes.substr(at, n));
    at += n;
    chunk = 1 + (chunk * 7 + 3) % 97;
    if (!headerDone) {
      headerDone = input.ReadStreamHeader();
      if (!headerDone) continue;
    }
    varnel::CameraInput::Part part;
    while (input.NextPart(part) == varnel::CameraInput::PartResult::kPart) {
      if (part.data.size() > bytes.size()) __builtin_trap();
      if (++parts > bytes.size() + 1) __builtin_trap();  // every part consumes bytes
    }
    if (input.used() > varnel::CameraInput::kLimit || input.capacity() > varnel::CameraInput::kLimit) {
      __builtin_trap();
    }
  }
  return 0;
}
