/*
 * Moves the configuration model to and from disk as one in-memory byte string, mapping each step's
 * failure to a FileOutcome.
 */
#include "setup/ConfigFile.h"

#include <cerrno>

#include "common/CorpConfigFormat.h"
#include "components/fileutils/FileUtils.h"

namespace varnel::corpsetup {

FileResult SaveConfigFile(const CorpConfig& config, const std::string& path) {
  if (path.empty()) return {FileOutcome::Ignored, {}};
  // Comes before the write, so an oversized name leaves the old file untouched.
  const std::optional<std::string> bytes = SerializeCorpConfig(config, 0);
  if (!bytes) return {FileOutcome::Failed, "a name or a list is too long for the file format"};
  std::string error;
  if (FileUtils().WritePrivateFile(path, *bytes, error) != 0) return {FileOutcome::Failed, error};
  return {};
}

FileResult OpenConfigFile(CorpConfig& config, const std::string& path) {
  if (path.empty()) return {FileOutcome::Ignored, {}};
  std::string bytes;
  std::string error;
  const int32_t rc = FileUtils().ReadRegularFile(path, kMaxConfigBytes, bytes, error);
  // Must precede the general test below, which would turn a missing file into Failed.
  if (rc == ENOENT || rc == EINVAL || rc == ENOTDIR) return {FileOutcome::Ignored, {}};
  if (rc != 0) return {FileOutcome::Failed, error};
  // First use of config, so the earlier returns leave the model unchanged.
  if (ParseCorpConfig(config, bytes) != 0) return {FileOutcome::WrongFormat, {}};
  return {};
}

}  // namespace varnel::corpsetup
