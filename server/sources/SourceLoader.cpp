/*
 * Starts the configured sources. For each registry key it builds the filter chain, fills the
 * source's record, allocates and prepares an engine, opens the recording index object on the
 * engine's folder, joins an optional script port, and connects the engine last. Older keys without
 * a filter section first get one written from their former values. A failing filter or script port
 * ends the whole load, leaving sources started earlier running, while an unusable name skips just
 * that source.
 */
#include "server/sources/SourceLoader.h"

#include <vector>

#include "common/ProcessPrivilege.h"
#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "components/fileutils/FileUtils.h"
#include "components/linkvane/IPCPort.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterFactory.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "platform/ProgramFolder.h"
#include "scripts/IPCScriptController.h"
#include "scripts/IPCScriptThreadPort.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/sources/DefaultFilterKey.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel {

namespace {

std::string portIds(int32_t scriptId, int32_t portId) {
  return "ScriptId=" + std::to_string(scriptId) + ", portId=" + std::to_string(portId);
}

}  // namespace

void SourceLoader::LoadFlowrecs(IPCScriptController& controller, bool disableFastPrealloc) {
  const RegUtils& reg = m_process.Registry;
  if (showLabel) showLabel("");
  bool fast = false;
  if (disableFastPrealloc) {
    m_process.WriteLog(6, "Fast Preallocation Mode is disabled by registry.");
  } else {
    std::string errorText;
    // Without the privilege loading goes on; the engines are only told not to use fast
    // preallocation.
    fast = SetProcessPrivilege("SeManageVolumePrivilege", true, errorText);
    if (!fast) m_process.WriteLog(6, "Unable to init FastAllocation mode: " + errorText);
  }
  const std::string srcRoot = std::string(kRegistryRoot) + "Src\\";
  std::vector<std::string> names;
  reg.RegEnumerateKey(srcRoot, names);
  // Element 0 of the list is not a key, so a list of 4 elements means 3 sources, numbered 1..3.
  const int32_t n = static_cast<int32_t>(names.size()) - 1;
  // Both tables are sized before the loop so that index i means the same source in each. The
  // source count separates these entries from file-track objects added above them later.
  m_sourceTable.reset(n);
  m_fSrcDB.reset(n);
  m_fSrcDB.setSourceCount(n);
  for (int32_t i = 1; i <= n; ++i) {
    const std::string& name = names[static_cast<size_t>(i)];
    const std::string key = srcRoot + name + "\\";
    // Built before an engine is allocated, so a filter failure doesn't leave a half-prepared
    // engine for this source. It does end the load, and the records from here on keep their empty
    // defaults.
    auto chain = LoadFilterChain(key, controller);
    if (!chain) return;
    m_sourceTable.LoadSourceConfig(reg, i, name, m_process.TextFilterObject.FilterCount());
    // Without a DBPath the key name becomes a folder under Data: a name the
    // source window would refuse ("..", a "/") could point anywhere. Such a
    // source is not started (its record stays, so the window can rename it);
    // the others load as usual.
    if (reg.Registry_Get(key, "DBPath", "").empty()) {
      const std::string problem = SourceNameProblem(name);
      if (!problem.empty()) {
        const std::string text = "Source " + name + " not loaded: its name cannot name a folder. " + problem;
        m_process.WriteLog(10, text);
        if (showLabel) showLabel(text);
        continue;
      }
    }
    const int16_t e = m_engines.AllocFlowrec();
    Flowrec& engine = m_engines[e];
    engine.InitEngineFromReg(name, kRegistryRoot);
    // The folder is where the recordings go: with or without a trailing
    // "/" in the registry, and made before anything looks into it. Without
    // one, the source's folder under Data in the program folder, never the
    // working folder of whoever started the server.
    std::string folder = engine.DBPath();
    if (folder.empty()) folder = platform::programFolder() + "/Data/" + name;
    if (folder.back() != '/') folder += '/';
    // The engine gets the finished path before it is prepared, and the index object and the drive
    // check below read it back from the engine, so they all use the same folder.
    if (folder != engine.DBPath()) engine.DBPath(folder);
    std::string errorText;
    // A failure here is only logged; the source is still prepared and connected.
    if (!m_files.CreateFolder(folder, errorText))
      m_process.WriteLog(10, "Unable to create the recording folder " + folder + ": " + errorText);
    engine.UseFastPreallocation(fast);
    engine.PrepareEngine();
    auto db = std::make_shared<VarnelDB>();
    db->Open(engine.GetSrcID(), engine.DBPath(), 0, -1);
    // Entry i of the index table stays empty for sources that were skipped or not reached.
    m_fSrcDB.set(i, std::move(db));
    engine.setFilterChain(std::move(chain));
    // -1 is an accepted value as well as the fallback, and means no script port. Both numbers must
    // be 0 or more before a port is looked up, so a source with only one of them set runs without
    // a port.
    const int32_t scriptId = StrToLongInRange(reg.Registry_Get(key, "IPCScriptID", ""), -1, 1000000, -1);
    const int32_t portId = StrToLongInRange(reg.Registry_Get(key, "IPCScriptPortID", ""), -1, 1000000, -1);
    if (scriptId >= 0 && portId >= 0) {
      IPCScriptThreadPort* scriptPort = controller.getThreadPort(scriptId, portId);
      if (scriptPort == nullptr || !scriptPort->getIPCPort()) {
        m_process.WriteLog(10, "Flowrec Failed to load script port: " + portIds(scriptId, portId));
        return;
      }
      if (engine.ipcConnect(*scriptPort->getIPCPort()) != 0) {
        m_process.WriteLog(10, "Flowrec Failed to connect to the script port: " + portIds(scriptId, portId));
        return;
      }
    }
    // Comes last, so the filter chain, the index object and the script port are in place before
    // the engine connects.
    engine.Connect();
    m_process.WriteLog(1, "LoadFlowrecs_12");
    if (CheckCleanupSetting) CheckCleanupSetting(m_files.GetPathDrive(engine.DBPath()));
  }
}

// key must end in a backslash, since the subkey names are appended to it directly. A source
// without filters gets an empty chain, not null; null tells LoadFlowrecs to stop.
std::shared_ptr<VarnelFrameFilterChain> SourceLoader::LoadFilterChain(const std::string& key,
                                                                      IPCScriptController& controller) {
  const RegUtils& reg = m_process.Registry;
  const std::string filtersKey = key + "Filters\\";
  // Tested before the enumeration so that freshly migrated filters are loaded in the same pass.
  // Once the section exists, the older values are no longer consulted.
  if (!reg.keyExists(filtersKey)) MigrateMotionDetectorSettings(key);
  std::vector<std::string> filterNames;
  reg.RegEnumerateKey(filtersKey, filterNames);
  auto chain = std::make_shared<VarnelFrameFilterChain>();
  // One decoder manager is shared by all motion detectors of this chain; each source has its own.
  auto decoderMgr = std::make_shared<MDImageDecoderMgr>();
  for (size_t j = 1; j < filterNames.size(); ++j) {
    const std::string filterKey = filtersKey + filterNames[j] + "\\";
    const int32_t type = StrToLongInRange(reg.Registry_Get(filterKey, "Type", ""), 0, 1000000, -1);
    auto filter = createFrameFilter(type);
    if (!filter) {
      m_process.WriteLog(10, "Failed to load filter. Unknown Filter type: " + std::to_string(type));
      return nullptr;
    }
    if (type == kFilterTypeMotionDetector) {
      auto* detector = dynamic_cast<VFFMotionDetector*>(filter.get());
      // The detector needs its decoder manager before its settings are loaded and before it joins
      // the chain.
      if (detector == nullptr || !detector->init(decoderMgr)) return nullptr;
    }
    const int32_t scriptId = StrToLongInRange(reg.Registry_Get(filterKey, "IPCScriptID", ""), -1, 1000000, -1);
    const int32_t portId = StrToLongInRange(reg.Registry_Get(filterKey, "IPCScriptPortID", ""), -1, 1000000, -1);
    if (scriptId >= 0 && portId >= 0) {
      IPCScriptThreadPort* scriptPort = controller.getThreadPort(scriptId, portId);
      if (scriptPort == nullptr || !scriptPort->getIPCPort()) {
        m_process.WriteLog(10, "Failed to load script port: " + portIds(scriptId, portId));
        return nullptr;
      }
      if (filter->getIPCPort()->connect(*scriptPort->getIPCPort()) != 0) {
        m_process.WriteLog(10, "Failed to connect to the script port: " + portIds(scriptId, portId));
        return nullptr;
      }
    }
    filter->setName(reg.Registry_Get(filterKey, "Name", ""));
    std::shared_ptr<BvIndexedList<StringValue>> values;
    // The settings key is required: if it can't be enumerated, the whole chain is refused, even
    // for a filter that needs no values.
    if (!reg.RegEnumerateStringValues(filterKey + "Settings\\", values) || !values) return nullptr;
    VarnelFrameFilterSettings settings;
    settings.initFromContainer(*values);
    if (!filter->loadSettings(settings)) return nullptr;
    // Filters join in the order their keys are enumerated. The filter is moved away, so it can't
    // be used after this line.
    chain->addFilter(std::move(filter));
  }
  return chain;
}

// Filter keys are numbered by what is actually written: with both filters the detector is 1 and
// the text filter 2, but a text filter alone becomes 1.
void SourceLoader::MigrateMotionDetectorSettings(const std::string& key) {
  RegUtils& reg = m_process.Registry;
  int32_t count = 0;
  const auto writeFilterKey = [&](const DefaultFilterKey& filter) {
    const std::string filterKey = key + "Filters\\" + std::to_string(++count) + "\\";
    for (const auto& [name, text] : filter.keyValues()) reg.Registry_Set(filterKey, name, text);
    // Copies the older value stored directly under the source key to its new name under Settings;
    // a missing one is written as empty text.
    for (const auto& [from, to] : filter.settings)
      reg.Registry_Set(filterKey + "Settings\\", to, reg.Registry_Get(key, from, ""));
  };
  // The defaults decide for missing values. Without DoMD the text is "", which differs from "0",
  // so a detector is written. Without TextFilterID the text is "1", so no text filter is written;
  // a stored "3" would add one.
  if (reg.Registry_Get(key, "DoMD", "") != "0") writeFilterKey(kDefaultMotionDetector);
  if (reg.Registry_Get(key, "TextFilterID", "1") != "1") writeFilterKey(kDefaultTextFilter);
}

}  // namespace varnel
