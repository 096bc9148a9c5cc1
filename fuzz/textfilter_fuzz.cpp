// Cash-register text filters of both libraries, and the text filter frame
// filter on text and event-list frames, over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "components/varnelbase/VarnelFrame.h"
#include "filters/VFFTextFilter.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "filters/VarnelTextFilter.h"
#include "textfilter/VarnelTextFilter.h"

// Gives the same bytes to both filter implementations and traps when their answers differ, except
// for id 6, which is run but not compared. A fresh frame filter then processes them as frame types
// 2, 7 and 8; it must answer with a result frame and leave the source frame's bytes unchanged.
// Inputs above 65536 bytes are skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const varnel::vff::VarnelTextFilter internal;
  const varnel::VarnelTextFilter published;
  for (std::int16_t id = 0; id <= 7; ++id) {
    const std::string a = internal.FilterText(id, text);
    const std::string b = published.FilterText(id, text);
    if (id != 6 && a != b) __builtin_trap();
  }
  for (std::uint8_t type : {2, 7, 8}) {
    varnel::VFFTextFilter filter;
    varnel::VarnelFrameFilterSettings settings;
    // The input length picks the id, 0 to 6: 9 bytes select filter 2.
    settings.setSettingValue("FilterId", std::to_string(size % 7));
    filter.loadSettings(settings);
    auto frame = std::make_shared<varnel::VarnelFrame>();
    frame->setData(type, text);
    const auto result = filter.processNewFrame(frame);
    if (!result || !result->resultFrame() || frame->dataView() != text) __builtin_trap();
  }
  return 0;
}
