// Filter language: the first line is the filter, the rest the text searched,
// both ways of case.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rewindle/TFilterSearcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string_view filter = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  varnel::TFilterSearcher searcher;
  if (searcher.SetFilter(filter)) {
    searcher.SearchFilter(text, true);
    searcher.SearchFilter(text, false);
  }
  return 0;
}
