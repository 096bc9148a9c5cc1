// Camera input: HTTP response header, multipart parts and one-image answers,
// fed in pieces whose sizes come from the input itself. Where the boundary is
// known from the start, the parts must not depend on how the bytes were cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "components/varnelbase/FrameStoragePool.h"
#include "flowrec/CameraInput.h"

namespace {

using Taken = std::tuple<varnel::CameraInput::PartKind, uint8_t, std::string>;

// Stores of taken parts go back to the pool when one is given, as frames
// hand theirs back, so later parts are cut into reused memory.
void takeAll(varnel::CameraInput& input, std::vector<Taken>& out, varnel::FrameStoragePool* pool = nullptr) {
  varnel::CameraInput::Part part;
  while (input.NextPart(part) == varnel::CameraInput::PartResult::kPart) {
    out.emplace_back(part.kind, part.dataType, std::string(part.data()));
    if (pool != nullptr) pool->give(std::move(part.store));
    part = varnel::CameraInput::Part();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0];
  const unsigned chunkSeed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  varnel::CameraInput input;
  // Mode bit 4: read as the engine does, no further than ReadLimit, with
  // parts handed over from and returned to a pool.
  const bool limited = (mode & 4) != 0;
  auto pool = std::make_shared<varnel::FrameStoragePool>();
  if (limited) input.setStoragePool(pool);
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
  std::vector<Taken> cut;
  while (at < bytes.size()) {
    size_t n = std::min(chunk, bytes.size() - at);
    const int64_t limit = input.ReadLimit();
    if (limited && limit > 0 && static_cast<size_t>(limit) < n) n = static_cast<size_t>(limit);
    input.AppendToInputBuffer(bytes.substr(at, n));
    at += n;
    chunk = 1 + (chunk * 7 + 3) % 97;
    if (!headerDone) {
      headerDone = input.ReadStreamHeader();
      if (!headerDone) continue;
    }
    const size_t before = cut.size();
    takeAll(input, cut, limited ? pool.get() : nullptr);
    for (size_t i = before; i < cut.size(); ++i) {
      if (std::get<2>(cut[i]).size() > bytes.size()) __builtin_trap();
      if (++parts > bytes.size() + 1) __builtin_trap();  // every part consumes bytes
    }
    if (input.used() > varnel::CameraInput::kLimit || input.capacity() > varnel::CameraInput::kLimit) {
      __builtin_trap();
    }
  }
  if (mode & 2) {
    varnel::CameraInput whole;
    whole.setBoundary("--b");
    whole.AppendToInputBuffer(bytes);
    std::vector<Taken> all;
    takeAll(whole, all);
    if (all != cut) __builtin_trap();
  }
  return 0;
}
