/*
 * Wires the server's components together and drives them from two timers. The first service tick
 * performs the start-up and later ones do the housekeeping, while the saver tick makes the
 * recording engines write their frames and then calls the scripts. Each timer handler switches its
 * own timer off on entry and on again at its end, so a slow pass delays the next instead of
 * overlapping it. Code that lets events run tests ending() afterwards, because Unload may have
 * been called meanwhile. In that case the timer stays off, and leaving the outermost HandlerScope
 * starts the teardown.
 */
#include "server/service/MainForm.h"

#include "common/RegUtils.h"
#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"
#include "platform/Reentry.h"
#include "platform/Volume.h"
#include "scripts/IPCScriptController.h"
#include "server/clients/ClientRequests.h"
#include "server/process/ServerProcess.h"
#include "server/service/ServiceWrapper.h"
#include "server/storage/DriveSpace.h"

namespace varnel {

namespace {

constexpr int kServiceInterval = 1000;
constexpr int kSaverInterval = 100;
// A multiple of both 10 and 30, so the wrap of the tick counter from 86399 to 0 keeps the spacing
// of the periodic work.
constexpr int32_t kTicksPerDay = 86400;
constexpr int32_t kSaveLogThreshold = 50;

}  // namespace

MainForm::HandlerScope::~HandlerScope() {
  // The decrement comes first in the condition so that it happens on every exit. With two nested
  // handlers and an Unload in the inner one, the depth goes 2 to 1 without effect, then 1 to 0,
  // and only then does the teardown run.
  if (--m_form.m_handlerDepth == 0 && m_form.m_unloadPending && !m_form.m_unloaded) m_form.performUnload();
}

// Members are built in the order the class declares them, and many take references to earlier
// ones, so that order matters: m_storageFiles, for example, must exist before m_cleanup and
// m_fileRequests receive it.
MainForm::MainForm(ServerProcess& process)
    : m_process(process),
      FileUtilsObject(std::make_unique<FileUtils>()),
      m_sources(process, m_flowrec, fSrcDB, *FileUtilsObject),
      m_scripts(process, platform::programFolder() + "/Scripts"),
      m_connections(process),
      m_corpData(process, m_connections, *FileUtilsObject, platform::programFolder()),
      m_sessions(process, m_connections, m_corpData),
      m_live(process, m_connections, m_flowrec, m_corpData),
      m_volumes(process),
      m_storageFiles(std::make_shared<SystemStorageFiles>(*FileUtilsObject)),
      m_cleanup(process, m_volumes, m_flowrec, fSrcDB, *FileUtilsObject, m_storageFiles,
                std::make_shared<SystemDriveSpace>()),
      m_fileCodes(m_flowrec, m_settings.ArchPath),
      m_fileRequests(process, m_connections, m_flowrec, fSrcDB, *FileUtilsObject, m_fileCodes, m_cleanup,
                     m_storageFiles),
      m_players(process, m_connections, m_flowrec, fSrcDB, m_fileCodes),
      m_playbackFrames(process, m_connections, m_players),
      m_playbackSearches(process, m_connections, m_players),
      m_instance(platform::programFolder()) {
  // Playback's open files count in the clients' share of descriptors.
  fSrcDB.setDescriptorBudget(m_connections.descriptorBudget());
  ServiceTimer.setInterval(kServiceInterval);
  ServiceTimer.onTimer = [this] { ServiceTimer_Timer(); };
  Saver.setInterval(kSaverInterval);
  Saver.onTimer = [this] { Saver_Timer(); };
  // The handlers capture the element's index, not the reference, and look the element up again
  // when they fire. They have to be installed before LoadFlowrecs runs in the first tick.
  m_flowrec.onElementLoaded = [this](int32_t e, Flowrec& element) {
    element.DebugEvent = [this, e](uint8_t level, const std::string& text) { Flowrec_DebugEvent(e, level, text); };
    element.DataReady = [this, e] { Flowrec_DataReady(e); };
    element.NoSpace = [this, e] { Flowrec_NoSpace(e); };
  };
  registerRequestHandlers();
  m_sources.showLabel = [this](const std::string& text) { showLabel(text); };
  m_sources.CheckCleanupSetting = [this](const std::string& drive) { m_volumes.CheckCleanupSetting(drive); };
  m_scripts.showLabel = [this](const std::string& text) { showLabel(text); };
  m_volumes.showLabel = [this](const std::string& text) { showLabel(text); };
  m_cleanup.stopRequested = [this] { return ending(); };
  // The inner test happens at call time, so onActivateRequested may be assigned after construction
  // or left empty.
  m_instance.onActivate = [this] {
    if (onActivateRequested) onActivateRequested();
  };
  newScriptController();
  fSrcDB.reset(0);
  m_volumes.reset();
  enableMenuItems(false);
  // State 5 doubles as the "not started yet" mark: it makes ServiceTick run LoadStuff, and makes
  // Reload return at once.
  m_connections.ListenerState = 5;
}

MainForm::~MainForm() {
  ServiceTimer.setEnabled(false);
  Saver.setEnabled(false);
  // Calls performUnload directly, so the handler depth is not consulted: after destruction no
  // scope could run a deferred end. If the form has already unloaded, nothing is repeated and
  // onEnded does not fire twice.
  if (!m_unloaded) {
    m_unloadPending = false;
    performUnload();
  }
}

void MainForm::newScriptController() {
  // Assigning the new controller destroys the previous one. The error handler belongs to the
  // controller object, so it has to be attached again each time, which is why start-up and reload
  // both come through here.
  m_scriptController = std::make_unique<IPCScriptController>();
  m_scriptController->threadError = [this](int32_t threadId, int32_t errorCode, const std::string& errorMsg) {
    m_process.WriteLog(10, "IPCThread with id = " + std::to_string(threadId) +
                               " encountered an error: " + std::to_string(errorCode) + " - " + errorMsg);
  };
}

void MainForm::registerRequestHandlers() {
  // m_connections is built before m_players, so it reaches the players through this callback
  // rather than a reference.
  m_connections.onClosePlayer = [this](int16_t player) { m_players.ClosePlayer(player); };
  RegisterClientRequests(m_connections, m_sessions, m_live, m_corpData);
  m_fileRequests.RegisterRequests();
  registerPlaybackHandlers();
}

void MainForm::registerPlaybackHandlers() {
  m_players.onElementCreated = [this](int32_t e, Rewindle& element) {
    element.DebugEvent = [this, e](uint8_t level, const std::string& text) {
      m_playbackFrames.Rewindle_DebugEvent(e, level, text);
    };
    element.DataReady = [this, e] { m_playbackFrames.Rewindle_DataReady(e); };
    element.SameData = [this, e] { m_playbackFrames.Rewindle_SameData(e); };
    element.ProgressEvent = [this, e](uint8_t progress) { m_playbackFrames.Rewindle_ProgressEvent(e, progress); };
    element.SearchComplete = [this, e](uint8_t type, int16_t code, int32_t date, int32_t time, bool load,
                                       const std::vector<int32_t>& counts) {
      m_playbackSearches.Rewindle_SearchComplete(e, type, code, date, time, load, counts);
    };
  };
  // m_live is also older than the playback objects and gets at them through these three callbacks.
  m_live.rewindleUpperBound = [this] { return m_players.rewindleUpperBound(); };
  m_live.rewindleDataReady = [this](int32_t e) { m_playbackFrames.Rewindle_DataReady(e); };
  m_live.rewindleBusy = [this](int32_t e) { return m_players.IsRewindleBusy(e); };
  auto& c = m_connections;
  c.setRequestHandler("0005", [this](int16_t i, ParamMessage& m) { m_players.ProcessCreateTracks(i, m); });
  c.setRequestHandler("0007", [this](int16_t i, ParamMessage& m) { m_playbackFrames.ProcessFrameRequest(i, m); });
  c.setRequestHandler("0029", [this](int16_t i, ParamMessage& m) { m_playbackFrames.ProcessFrameDataRequest(i, m); });
  c.setRequestHandler("0023",
                      [this](int16_t i, ParamMessage& m) { m_playbackSearches.ProcessMotionSearchRequest(i, m); });
  c.setRequestHandler("0026",
                      [this](int16_t i, ParamMessage& m) { m_playbackSearches.ProcessTextSearchRequest(i, m); });
  c.setRequestHandler("0027", [this](int16_t i, ParamMessage& m) { m_playbackSearches.ProcessTextCountRequest(i, m); });
  c.setRequestHandler("0025", [this](int16_t i, ParamMessage&) { m_playbackSearches.ProcessCancelSearchRequest(i); });
  c.setRequestHandler("0008", [this](int16_t i, ParamMessage& m) { m_playbackSearches.ProcessGraphRequest(i, m); });
}

void MainForm::setStorageFiles(std::shared_ptr<StorageFiles> files) {
  // Cleanup and file requests must work on the same file layer, so both are switched together with
  // the member that keeps it.
  m_storageFiles = std::move(files);
  m_cleanup.setFiles(m_storageFiles);
  m_fileRequests.setFiles(m_storageFiles);
}

void MainForm::showLabel(const std::string& text) {
  // Stored before the callback, so a listener that reads labelCaption() already sees the new text.
  m_label = text;
  if (onLabelChanged) onLabelChanged(text);
}

void MainForm::enableMenuItems(bool enabled) {
  m_menuItemsEnabled = enabled;
  if (onMenuItemsEnabled) onMenuItemsEnabled(enabled);
}

void MainForm::Flowrec_DebugEvent(int32_t e, uint8_t level, const std::string& text) {
  // The lookup may yield null; the line is then logged with an empty name, as in "Flowrec(3,
  // ).DebugEvent".
  const Flowrec* element = m_flowrec.element(e);
  m_process.WriteLog(level, "Flowrec(" + std::to_string(e) + ", " + (element ? element->SourceName() : "") +
                                ").DebugEvent: '" + text + "'.");
}

void MainForm::Flowrec_NoSpace(int32_t e) {
  Flowrec* element = m_flowrec.element(e);
  if (element == nullptr) return;
  // The drive of the recording being written, which a new folder does not move.
  const std::string& base = element->recordingFiles().basePath();
  // This only files a request. The cleanup itself runs from a service tick, not inside the
  // engine's event. Before a recording has a base path, the configured DBPath supplies the drive.
  m_cleanup.RequestCleanup(FileUtilsObject->GetPathDrive(base.empty() ? element->DBPath() : base));
}

// --- service tick ---

void MainForm::ServiceTimer_Timer() {
  ServiceTimer.setEnabled(false);
  // A tick that lets events run never starts another inside itself; it
  // switches the timer on again when it ends.
  if (ending() || m_tickBusy) return;
  HandlerScope scope(*this);
  // A service run without a wrapper object counts as a stop request. The return skips the line
  // that switches the timer on again, so no further tick follows.
  if (m_process.RunningAsService && (m_process.Service == nullptr || m_process.Service->stopRequested())) {
    EndService();
    return;
  }
  if (m_process.Service != nullptr) {
    for (int n = m_process.Service->takeHangups(); n > 0; --n)
      m_process.WriteLog(6, "Hang-up signal ignored: the service reads its configuration when it starts.");
  }
  m_tickBusy = true;
  ServiceTick();
  m_tickBusy = false;
  if (!ending()) ServiceTimer.setEnabled(true);
}

void MainForm::EndService() {
  // Without a wrapper the service never started: the program ends failed.
  const int exitCode = m_process.Service == nullptr ? 1 : 0;
  if (m_process.Service != nullptr) m_process.Service->StopService();
  // The calling tick holds a HandlerScope, so this only marks the end as pending; the teardown
  // follows when that tick returns.
  Unload(kUnloadByCode, exitCode);
}

void MainForm::ServiceTick() {
  if (m_connections.ListenerState == 5) {
    LoadStuff();
    // LoadStuff calls Unload when it cannot get the instance lock, and the menu then stays
    // disabled.
    if (!ending()) enableMenuItems(true);
    return;
  }
  m_connections.CheckConnectionTimeouts();
  fSrcDB.UpdateDBID2Data(m_flowrec, m_process);
  ServiceTickCount = (ServiceTickCount + 1) % kTicksPerDay;
  bool periodicPass = false;
  // The test for 30 sits inside the test for 10, which works because 30 is a multiple of 10. Ticks
  // 10 and 20 only retry a listener in state 7 and check the corp data; tick 30 also cleans every
  // volume and sets periodicPass, so drives requested by then wait for tick 31.
  if (ServiceTickCount % 10 == 0) {
    if (m_connections.ListenerState == 7) m_connections.RestartListening();
    m_corpData.CheckCorpDataDownload();
    if (ServiceTickCount % 30 == 0) {
      m_process.WriteLog(1, "SpaceChecker Event Start");
      m_cleanup.CleanupAllVolumes();
      m_process.WriteLog(1, "SpaceChecker Event End");
      periodicPass = true;
    }
  }
  // Drives that recordings could not be written to for lack of space, at
  // most once a tick: what is asked for during a pass waits for the next.
  if (!periodicPass && !ending()) m_cleanup.CleanupRequestedVolumes();
}

void MainForm::LoadStuff() {
  m_process.WriteLog(2, "Load Stuff");
  std::string lockError;
  // The lock comes before any configuration or source is loaded, so a second instance leaves
  // without touching them. Both failures end with exit code 1, and only an interactive run asks
  // the other instance to come forward.
  switch (m_instance.tryLock(lockError)) {
    case SingleInstance::LockResult::kLocked:
      break;
    case SingleInstance::LockResult::kHeldByOther:
      if (!m_process.RunningAsService) m_instance.ActivatePrevInstance();
      m_process.WriteLog(10, "Another instance is running.");
      Unload(kUnloadByCode, 1);
      return;
    case SingleInstance::LockResult::kFailed:
      m_process.WriteLog(10, "Unable to take the instance lock: " + lockError);
      Unload(kUnloadByCode, 1);
      return;
  }
  m_settings.LoadConfiguration(m_process.Registry);
  m_connections.ListenPort = m_settings.ListenPort;
  m_connections.MaxOutBuffer = m_settings.MaxOutBuffer;
  m_connections.ListenAddress = m_process.Registry.Registry_Get(kRegistryRoot, "ListenAddress", "");
  m_process.WriteLog(2, "Configuration loaded.");
  m_scripts.LoadScripts(*m_scriptController);
  m_process.WriteLog(2, "Scripts Configuration loaded.");
  m_players.reset();
  m_corpData.LoadCorpData();
  m_process.WriteLog(2, "Corp data loaded.");
  m_connections.resetTable();
  // The volume table must be filled before LoadFlowrecs, because the source loader calls back into
  // it through CheckCleanupSetting.
  m_volumes.BuildVolumeTable(m_process.Registry, platform::listVolumes());
  m_process.WriteLog(2, "Volume cleanup initialized.");
  m_sources.LoadFlowrecs(*m_scriptController, m_settings.DisableFastPrealloc);
  Saver.setEnabled(true);
  // Listening starts last, when scripts, players, corp data and sources are in place for the first
  // client.
  m_connections.RestartListening();
}

// --- saver tick ---

void MainForm::Saver_Timer() {
  Saver.setEnabled(false);
  if (ending()) return;
  HandlerScope scope(*this);
  // Cameras and timers run between engines, clients not: no client's work
  // holds the pass up.
  const platform::reentry::ClientHold recordingFirst;
  // The bound is read again at every step: elements may be added meanwhile.
  for (int32_t i = 1; i <= m_flowrec.upperBound(); ++i) {
    Flowrec& element = m_flowrec[i];
    if (!element.IsFree() && element.DoSave()) {
      // The return value is the number of frames saved; 50 is still silent, 51 is logged.
      const int32_t n = element.ForcedSave();
      if (n > kSaveLogThreshold)
        m_process.WriteLog(5, element.SourceName() + " saved " + std::to_string(n) + " frame chunk.");
    }
    platform::DoEvents();
    // Leaves with the saver timer off, since the form is about to unload.
    if (ending()) return;
  }
  m_scriptController->callMainSubs();
  if (!ending()) Saver.setEnabled(true);
}

// --- reload ---

void MainForm::Reload() {
  // Before the start-up ran, the start-up itself loads everything once.
  if (ending() || m_connections.ListenerState == 5) return;
  if (m_reloadBusy) {
    // A flag, not a counter: three requests during one pass lead to a single further pass. The
    // loop clears it before each pass, so a request arriving during that pass is kept.
    m_reloadAgain = true;
    return;
  }
  HandlerScope scope(*this);
  m_reloadBusy = true;
  do {
    m_reloadAgain = false;
    ReloadOnce();
  } while (m_reloadAgain && !ending());
  m_reloadBusy = false;
}

void MainForm::ReloadOnce() {
  ServiceTimer.setEnabled(false);
  enableMenuItems(false);
  // The listener closes first so that no new client arrives while players, connections and engines
  // are released in turn. Settings, volumes and corp data are not loaded again here, so the
  // listener comes back with the port already in use.
  m_connections.CloseListener();
  platform::DoEvents();
  if (ending()) return;
  for (int32_t p = 1; p <= m_players.upperBound(); ++p) m_players.ClosePlayer(p);
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) m_connections.CloseConnection(i);
  platform::DoEvents();
  if (ending()) return;
  for (int32_t i = 1; i <= m_flowrec.upperBound(); ++i) m_flowrec[i].ReleaseNGN();
  fSrcDB.dropAll();
  // The fresh controller must exist before the scripts and sources load, as both loaders work on
  // it.
  newScriptController();
  m_scripts.LoadScripts(*m_scriptController);
  platform::DoEvents();
  if (ending()) return;
  m_sources.LoadFlowrecs(*m_scriptController, m_settings.DisableFastPrealloc);
  ++m_reloadCount;
  enableMenuItems(true);
  m_connections.RestartListening();
  // Inside a running tick (a reload asked for while it lets events run) the
  // tick switches the timer on when it ends.
  if (!ending() && !m_tickBusy) ServiceTimer.setEnabled(true);
}

// --- unload ---

void MainForm::Unload(int32_t unloadMode, int exitCode) {
  if (m_unloaded) return;
  // The first request decides the mode and exit code. If a failed start asked for code 1, a later
  // Quit cannot turn it into 0.
  if (!m_unloadPending) {
    m_pendingUnloadMode = unloadMode;
    m_exitCode = exitCode;
  }
  m_unloadPending = true;
  ServiceTimer.setEnabled(false);
  Saver.setEnabled(false);
  if (m_handlerDepth == 0) performUnload();
}

void MainForm::performUnload() {
  // Set before the pending flag is cleared, so ending() stays true throughout, and an Unload
  // called from a callback below returns at once.
  m_unloaded = true;
  m_unloadPending = false;
  // Form_QueryUnload.
  ServiceTimer.setEnabled(false);
  Saver.setEnabled(false);
  if (onUnloadWindows) onUnloadWindows();
  m_scriptController->release();
  m_connections.CloseListener();
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) m_connections.CloseConnection(i);
  m_players.releaseEngines();
  for (int32_t i = 1; i <= m_flowrec.upperBound(); ++i) m_flowrec[i].ReleaseNGN();
  m_process.WriteLog(6, "Form.QueryUnload: UnloadMode=" + std::to_string(m_pendingUnloadMode) + ".");
  // Form_Unload.
  m_process.WriteLog(6, "Form.Unload.");
  // Flushed before onEnded, because the program may end from that callback.
  m_process.ServerLoggerObject.Flush();
  if (onEnded) onEnded(m_exitCode);
}

// --- menu ---

void MainForm::GeneralCfg_Click() {
  if (onGeneralCfg)
    onGeneralCfg();
  else
    m_process.WriteLog(6, "General settings window is not available.");
}

void MainForm::SrcConfig_Click() {
  if (onSrcConfig)
    onSrcConfig();
  else
    m_process.WriteLog(6, "Sources window is not available.");
}

void MainForm::UsersCfg_Click() {}

void MainForm::IIL_Click() {
  m_process.WriteLog(10, "INTERNAL INFO LOG REQUESTED");
  std::string text = "INTERNAL INFO LOG START\r\n" + std::string(42, '*') + "\r\n";
  for (int32_t k = 1; k <= fSrcDB.upperBound(); ++k) {
    const auto db = fSrcDB.entry(k);
    // Entries are numbered from 1, and empty or free ones are skipped. The rest are gathered into
    // one text and logged with a single call.
    if (!db || db->IsFree()) continue;
    text += "DB BLOCK INFO: " + db->GetDBInfo() + "\r\n" + db->GetBlockInfo();
  }
  m_process.WriteLog(10, text);
  m_process.WriteLog(10, "**********INTERNAL INFO COMPLETED**********");
}

}  // namespace varnel
