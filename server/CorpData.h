#pragma once

#include <string>

namespace varnel {

struct ServerProcess;

// The corporate configuration the server serves to clients.
// Placeholder: loading from CorpData.vgf or a configuration server, and the
// periodic download in domain mode, come with the corporate data handling.
class CorpData {
 public:
  explicit CorpData(const ServerProcess& process) : m_process(process) {}

  void LoadCorpData() {}
  // The service tick's check every 10 ticks: starts a download when due.
  void CheckCorpDataDownload() {}

  std::string CorpDataBytes;
  double NextCorpDownload = 0;

 private:
  [[maybe_unused]] const ServerProcess& m_process;
};

}  // namespace varnel
