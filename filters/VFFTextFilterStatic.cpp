#include "filters/VFFTextFilterStatic.h"

#include <array>
#include <string_view>

namespace varnel::vff {
namespace {

// Constant data, so every thread may read it without set-up.
constexpr std::array<std::string_view, kTextFilterCount> kNames = {
    "None", "Pomelvo Kassa TP", "Velta Kassa TP", "Velta Kassa KE", "Brodna Kassa TP (LAT)", "Lumvex",
};

}  // namespace

std::string getTextFilterName(int16_t id) {
  if (id < 1 || id > kTextFilterCount) return {};
  return std::string(kNames[static_cast<std::size_t>(id - 1)]);
}

}  // namespace varnel::vff
