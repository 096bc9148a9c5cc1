#pragma once

// The byte format of the corporate configuration, as stored in ".vgf" files
// and "CorpData.vgf" and carried in the client protocol:
//
//   version (u8, 2 when written; 0..2 read)
//   servers: i16 count, per server name, address (texts), port (i32)
//   sources: i16 count, per source name, server index (i16), SrcID (i16)
//   views:   i16 count, per view name, type (i16), parent (i16, version 2
//            only), i16 monitor count, per monitor name, flag (u8), source
//            index (i16), left, top, width, height (i32), PlayerID (i16)
//   users:   i16 count, per user name, password hash, rights (i32),
//            i16 enabled-view count, view numbers (i16)
//
// little-endian; a text is an i16 length and its bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/CorpConfig.h"

namespace varnel {

inline constexpr uint8_t kCorpConfigVersion = 2;

// The whole model for user 0 or below; the variant for one user otherwise
// (every server and source, the views enabled for the user with parents
// renumbered to their positions, no users). nullopt when a text or a list
// is longer than the format holds (32767): such a model cannot be written
// without corrupting it.
std::optional<std::string> SerializeCorpConfig(const CorpConfig& config, int16_t user);

// One view record; the parent written is the view's own when parentOverride
// is below 0, else parentOverride. nullopt as above.
std::optional<std::string> SerializeView(const CorpView& view, int16_t parentOverride);

// Empties the model and fills it from the bytes: 0 when the whole
// configuration was read (trailing bytes are ignored), 1 when the bytes are
// not in the format; then the model holds what was read before the fault.
int16_t ParseCorpConfig(CorpConfig& config, std::string_view bytes);

}  // namespace varnel
