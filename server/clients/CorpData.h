#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/CorpConfig.h"
#include "components/parammessage/ParamMessage.h"
#include "components/varnelcc/VarnelClientConnector.h"
#include "platform/SteadyClock.h"

namespace varnel {

class ClientConnections;
class FileUtils;
struct ServerProcess;

// The corporate configuration in force: the model, the bytes it was read
// from (CorpDataBytes, which "0034" returns unchanged) and the file
// CorpData.vgf in the program's folder, kept in step. Loaded at start-up
// from the file, from a configuration server (domain mode) or, standalone
// without a usable file, as the one fallback user; replaced by a download
// or by a client's "0032". When it is replaced, every logged-in connection
// finds its user again by name (gone: closed; found: new index and rights).
class CorpData {
 public:
  static constexpr const char* kFileName = "CorpData.vgf";
  static constexpr const char* kFallbackUserName = "varnel";
  static constexpr int32_t kFallbackRights = 4095;
  static constexpr int64_t kDownloadIntervalMs = 3600 * 1000;
  static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

  CorpData(const ServerProcess& process, ClientConnections& connections, const FileUtils& files,
           std::string programFolder,
           std::shared_ptr<const platform::SteadyClock> steady = platform::SteadyClock::system());
  ~CorpData();
  CorpData(const CorpData&) = delete;
  CorpData& operator=(const CorpData&) = delete;

  void LoadCorpData();
  // The service tick's check every 10 ticks: starts a download when due.
  void CheckCorpDataDownload();

  // "0034" and "0032".
  void ProcessGetCorpDataRequest(int16_t index, ParamMessage& message);
  void ProcessSetCorpDataRequest(int16_t index, ParamMessage& message);

  // The first user (from 1) whose name is exactly name; -1 when none.
  int16_t FindUser(std::string_view name) const;
  const CorpConfig& model() const { return m_model; }
  std::string filePath() const;

  uint8_t DomainFlag = 0;
  std::string CorpDataBytes;
  // Steady-clock milliseconds when the next download is due; 0 = at once.
  int64_t NextCorpDownload = 0;
  VarnelClientConnector VarnelClientConnector1;

 private:
  void VarnelClientConnector1_TransferComplete();
  void VarnelClientConnector1_TransferError(int32_t code, const std::string& message);
  // Puts a parsed model and its bytes in force and re-finds the users.
  void replace(CorpConfig model, std::string bytes);
  void refreshConnections();
  // Replaces the file as a whole; 0 or the writer's result with its text.
  int32_t writeFile(const std::string& bytes, std::string& errorText) const;

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  const FileUtils& m_files;
  std::string m_folder;
  std::shared_ptr<const platform::SteadyClock> m_steady;
  CorpConfig m_model;
};

}  // namespace varnel
