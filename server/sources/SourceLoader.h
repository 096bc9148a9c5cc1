#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/sources/SourceConfig.h"

namespace varnel {

class FileUtils;
class FlowrecPool;
class IPCScriptController;
class RecordingIndexTable;
class VarnelFrameFilterChain;
struct ServerProcess;

// Turns the source keys of the registry into running stream engines, each
// with its filter chain, recording index object and optional script port.
// Owns SourceTable, the configuration window's model of the sources.
class SourceLoader {
 public:
  SourceLoader(const ServerProcess& process, FlowrecPool& engines, RecordingIndexTable& fSrcDB, const FileUtils& files)
      : m_process(process), m_engines(engines), m_fSrcDB(fSrcDB), m_files(files) {}

  // The caption of the main window's label ("" clears it).
  std::function<void(const std::string&)> showLabel;
  // Volume housekeeping's check of a recording drive.
  std::function<void(const std::string& drive)> CheckCleanupSetting;

  // Loads every source in registry order until the first failure. The
  // controller is the one whose script ports sources and filters connect to.
  void LoadFlowrecs(IPCScriptController& controller, bool disableFastPrealloc);
  // The chain of the filters under key & "Filters\"; null when a filter failed.
  std::shared_ptr<VarnelFrameFilterChain> LoadFilterChain(const std::string& key, IPCScriptController& controller);
  // Writes filter keys from a source's older motion-detector and text-filter values.
  void MigrateMotionDetectorSettings(const std::string& key);

  SourceTable& sourceTable() { return m_sourceTable; }
  const SourceTable& sourceTable() const { return m_sourceTable; }

 private:
  const ServerProcess& m_process;
  FlowrecPool& m_engines;
  RecordingIndexTable& m_fSrcDB;
  const FileUtils& m_files;
  SourceTable m_sourceTable;
};

}  // namespace varnel
