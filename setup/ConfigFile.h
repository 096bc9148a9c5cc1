#pragma once

// The tool's configuration files: exactly the corporate configuration bytes
// of the whole model, the same bytes as the server's "CorpData.vgf".

#include <cstdint>
#include <string>

#include "common/CorpConfig.h"

namespace varnel::corpsetup {

// Files and server replies larger than this are refused unread.
inline constexpr int64_t kMaxConfigBytes = 64 * 1024 * 1024;

enum class FileOutcome {
  Done,
  Ignored,      // no name, or the name is missing or not a regular file: nothing happened
  WrongFormat,  // the bytes do not parse; the model holds what was read before the fault
  Failed,       // the system refused (rights, disk, size); the model is as it was
};

struct FileResult {
  FileOutcome outcome = FileOutcome::Done;
  std::string errorText;  // for Failed
};

// Replaces the file as a whole, mode 0600: a failed save keeps the old file.
FileResult SaveConfigFile(const CorpConfig& config, const std::string& path);

// Replaces the model with the file's configuration (see FileOutcome).
FileResult OpenConfigFile(CorpConfig& config, const std::string& path);

}  // namespace varnel::corpsetup
