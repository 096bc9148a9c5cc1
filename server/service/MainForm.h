#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/fileutils/FileUtils.h"
#include "platform/Timer.h"
#include "server/clients/ClientConnections.h"
#include "server/clients/CorpData.h"
#include "server/clients/LiveFrames.h"
#include "server/clients/RecordingFileRequests.h"
#include "server/clients/Sessions.h"
#include "server/playback/PlaybackFrames.h"
#include "server/playback/PlaybackSearches.h"
#include "server/playback/Players.h"
#include "server/process/ServerSettings.h"
#include "server/service/SingleInstance.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "server/sources/ScriptLoader.h"
#include "server/sources/SourceLoader.h"
#include "server/storage/FileCode.h"
#include "server/storage/StorageCleanup.h"
#include "server/storage/StorageFiles.h"
#include "server/storage/VolumeTable.h"

namespace varnel {

class IPCScriptController;
struct ServerProcess;

// The server's main window without its widgets: the owner of all run-time
// state. Runs the service tick (1000 ms) and the saver tick (100 ms), the
// start-up on the first service tick, Reload, and the stop.
//
// Everything runs on the event-loop thread. Handlers that let events run
// count themselves; an end asked for meanwhile (a stop, Quit, closing the
// window) runs when the outermost of them returns, so no loop ever walks
// objects that were torn down under it. Reload never runs inside itself: a
// Reload asked for while one runs is done again right after it.
class MainForm {
 public:
  // Form_Load.
  explicit MainForm(ServerProcess& process);
  // Form_Terminate.
  ~MainForm();
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // Unload modes as the log shows them.
  enum UnloadMode : int32_t { kUnloadByUser = 0, kUnloadByCode = 1 };

  platform::Timer ServiceTimer;
  platform::Timer Saver;

  // --- toward the window and the program ---
  // The caption of Label1 changed.
  std::function<void(const std::string&)> onLabelChanged;
  // The menu items SrcConfig and IIL were enabled or disabled.
  std::function<void(bool)> onMenuItemsEnabled;
  // A newcomer asked this instance to raise its window.
  std::function<void()> onActivateRequested;
  // The form has unloaded: the program ends with this exit code.
  std::function<void(int exitCode)> onEnded;
  // The configuration windows, where the program has them: shown by the
  // menu items, unloaded at shut-down.
  std::function<void()> onGeneralCfg;
  std::function<void()> onSrcConfig;
  std::function<void()> onUnloadWindows;

  // --- handlers ---
  void ServiceTimer_Timer();
  void Saver_Timer();
  // Reload of scripts and sources after a source was edited.
  void Reload();
  // Form_QueryUnload and Form_Unload; when a handler that lets events run
  // is active, they run when the outermost one returns.
  void Unload(int32_t unloadMode, int exitCode = 0);
  void Quit_Click() { Unload(kUnloadByCode); }
  void GeneralCfg_Click();
  void SrcConfig_Click();
  void UsersCfg_Click();
  void IIL_Click();

  // The form has unloaded or will when the running handlers return: long
  // loops that let events run stop early when it holds.
  bool ending() const { return m_unloaded || m_unloadPending; }

  // --- state, for the window and the tests ---
  const std::string& labelCaption() const { return m_label; }
  bool menuItemsEnabled() const { return m_menuItemsEnabled; }
  bool unloaded() const { return m_unloaded; }
  // A service tick is running (its handler may let events run).
  bool tickRunning() const { return m_tickBusy; }
  int16_t ListenerState() const { return m_connections.ListenerState; }
  int32_t serviceTickCount() const { return ServiceTickCount; }
  FlowrecPool& flowrec() { return m_flowrec; }
  RecordingIndexTable& srcDB() { return fSrcDB; }
  SourceLoader& sources() { return m_sources; }
  ClientConnections& connections() { return m_connections; }
  CorpData& corpData() { return m_corpData; }
  IPCScriptController& scriptController() { return *m_scriptController; }
  const ServerSettings& settings() const { return m_settings; }
  ServerSettings& settings() { return m_settings; }
  VolumeTable& volumes() { return m_volumes; }
  ServerProcess& process() { return m_process; }
  int32_t reloadCount() const { return m_reloadCount; }
  StorageCleanup& storageCleanup() { return m_cleanup; }
  const FileCodeResolver& fileCodes() const { return m_fileCodes; }
  RecordingFileRequests& fileRequests() { return m_fileRequests; }
  Players& players() { return m_players; }
  // The file layer of housekeeping and the file functions (tests put in their own).
  void setStorageFiles(std::shared_ptr<StorageFiles> files);

  // Counts a handler that may let events run (the windows' too); the last
  // one out runs a pending end.
  class HandlerScope {
   public:
    explicit HandlerScope(MainForm& form) : m_form(form) { ++m_form.m_handlerDepth; }
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

   private:
    MainForm& m_form;
  };

 private:
  void ServiceTick();
  void LoadStuff();
  void EndService();
  void ReloadOnce();
  void performUnload();

  void showLabel(const std::string& text);
  void enableMenuItems(bool enabled);
  void newScriptController();
  void Flowrec_DebugEvent(int32_t e, uint8_t level, const std::string& text);
  void Flowrec_DataReady(int32_t e) { m_live.Flowrec_DataReady(e); }
  void Flowrec_NoSpace(int32_t e);
  void registerRequestHandlers();
  void registerPlaybackHandlers();

  ServerProcess& m_process;
  std::unique_ptr<FileUtils> FileUtilsObject;
  std::unique_ptr<IPCScriptController> m_scriptController;
  ServerSettings m_settings;
  FlowrecPool m_flowrec;
  RecordingIndexTable fSrcDB;
  SourceLoader m_sources;
  ScriptLoader m_scripts;
  ClientConnections m_connections;
  CorpData m_corpData;
  Sessions m_sessions;
  LiveFrames m_live;
  VolumeTable m_volumes;
  std::shared_ptr<StorageFiles> m_storageFiles;
  StorageCleanup m_cleanup;
  FileCodeResolver m_fileCodes;
  RecordingFileRequests m_fileRequests;
  Players m_players;
  PlaybackFrames m_playbackFrames;
  PlaybackSearches m_playbackSearches;
  SingleInstance m_instance;
  int32_t ServiceTickCount = 0;

  std::string m_label;
  bool m_menuItemsEnabled = true;
  int m_handlerDepth = 0;
  bool m_unloadPending = false;
  int32_t m_pendingUnloadMode = kUnloadByCode;
  int m_exitCode = 0;
  bool m_unloaded = false;
  bool m_tickBusy = false;
  bool m_reloadBusy = false;
  bool m_reloadAgain = false;
  int32_t m_reloadCount = 0;
};

}  // namespace varnel
