/*
 * Constant tables pair a source key's older value names with a filter's setting names, and
 * keyValues gives the remaining values of a new key.
 */
#include "server/sources/DefaultFilterKey.h"

#include "filters/VarnelFrameFilterFactory.h"

namespace varnel {

namespace {

// The older name comes first: MDLeft, for example, goes to the setting Left.
constexpr DefaultFilterKey::SettingName kDetectorSettings[] = {
    {"MDCompression", "Compression"}, {"MDLeft", "Left"},   {"MDTop", "Top"},         {"MDWidth", "Width"},
    {"MDHeight", "Height"},           {"MDNoise", "Noise"}, {"MDTrigger", "Trigger"}, {"MDType", "Type"},
    {"MDFullArea", "FullArea"},
};

constexpr DefaultFilterKey::SettingName kTextFilterSettings[] = {{"TextFilterID", "FilterId"}};

}  // namespace

// Built at compile time, so static initialisers elsewhere can already use it; its span points at
// the table above.
constinit const DefaultFilterKey kDefaultMotionDetector{"Default Motion Detector", kFilterTypeMotionDetector,
                                                        kDetectorSettings};
constinit const DefaultFilterKey kDefaultTextFilter{"Default Text Filter", kFilterTypeTextFilter, kTextFilterSettings};

std::array<std::pair<const char*, std::string>, 4> DefaultFilterKey::keyValues() const {
  return {{{"Name", name}, {"Type", std::to_string(type)}, {"IPCScriptId", ""}, {"IPCScriptPortId", ""}}};
}

}  // namespace varnel
