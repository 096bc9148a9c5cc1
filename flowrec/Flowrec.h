#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/LinearDataBuffer.h"
#include "base/MemoryChunkPtr.h"
#include "base/PreciseDateTime.h"
#include "common/WeekSchedule.h"
#include "components/bvcontainers/BvObjectList.h"
#include "flowrec/CameraInput.h"
#include "flowrec/FrameSaver.h"
#include "flowrec/FrequencyCalculator.h"
#include "flowrec/RecordingFiles.h"
#include "flowrec/TimeoutChecker.h"
#include "platform/Clock.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"

namespace varnel {

class IPCPort;
class PortObserver;
class RegUtils;
class VarnelFrame;
class VarnelFrameFilterChain;

// The stream recording control: one element per configured source. Reads
// the source's configuration, connects to the camera over HTTP (one long
// multipart response, or one image per request), turns every part or port
// message into a frame, runs the source's filter chain over it, keeps the
// newest frame for live view and queues finished frames for saving. Follows
// the source's week schedule, reports statistics and announces new frames.
//
// Everything runs on the event-loop thread. Wherever pending events are let
// run (waiting for the socket, after connecting, during release), any member
// may be called meanwhile; the control re-checks its state afterwards.
class Flowrec {
 public:
  using FramePtr = std::shared_ptr<VarnelFrame>;

  // Connection states.
  enum ConnState : int16_t {
    kIdle = 0,
    kConnecting = 1,
    kWaitingToReconnect = 2,
    kRequestSent = 100,
    kReadingHeader = 101,
    kReadingParts = 102,
    kPollPause = 1000,
  };

  static constexpr int32_t kMaxQueuedFrames = 300;
  static constexpr int32_t kMaxFrameNumber = 999'999'999;
  static constexpr int32_t kStatsPeriod = 600000;
  // An open event list that would grow beyond this is closed and queued, and
  // the event text starts a new list: a source that never cuts paper cannot
  // grow one frame without bound.
  static constexpr int32_t kMaxOpenEventListBytes = 1 << 20;

  // Connection time-outs and waits, ms. Tests shorten them.
  struct Timeouts {
    int32_t connect = 5000;
    int32_t request = 10000;
    int32_t header = 10000;
    int32_t part = 15000;
    int32_t longReconnectDelay = 50000;
    int32_t shortReconnectDelay = 5000;
    int32_t socketCloseWait = 2000;
  };
  Timeouts timeouts;

  explicit Flowrec(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  ~Flowrec();
  Flowrec(const Flowrec&) = delete;
  Flowrec& operator=(const Flowrec&) = delete;

  // --- published interface, in the host's order ---
  std::string GetRecycleFile() const;
  void SetRecycleFile(const std::string& RecycleFile);
  void UseFastPreallocation(bool value);
  int32_t GetViewInterval() const;
  int32_t GetSaveInterval() const { return m_saveInterval; }
  int16_t GetFileSizeLimit() const;
  int16_t GetPreAllocationSize() const;
  uint8_t GetFileLimitType() const;
  int32_t GetPort() const { return m_port; }
  int16_t GetSrcID() const { return m_srcId; }
  std::string DBPath() const;
  void DBPath(const std::string& value);
  std::string FileName() const;
  bool DoSave() const { return m_doSave; }
  void DoSave(bool value) { m_doSave = value; }
  uint8_t GetMotionPerc() const;
  std::string GetAddress() const { return m_address; }
  std::string GetUrl() const { return m_url; }
  std::string GetStreaming() const { return m_streaming ? "True" : "False"; }
  int32_t GetData(uint8_t& dataType, std::string& Data) const;
  std::string SourceName() const { return m_sourceName; }
  void SourceName(const std::string& value) { m_sourceName = value; }
  void PrepareEngine();
  void InitEngineFromReg(const std::string& SrcName, const std::string& RegistryRoot);
  bool IsFree() const { return m_isFree; }
  void ReleaseNGN();
  void Connect();
  int32_t FramesBuffered() const { return m_frameQueue.count(); }
  void GetCurrentID2Data(int32_t& StartDate, int32_t& starttime, int32_t& StartFrame, int32_t& EndDate,
                         int32_t& EndTime, int32_t& EndFrame, std::string& FileName, int32_t& FileSize) const;
  int32_t ForcedSave();
  int32_t GetBufferedFrameCount() const { return m_frameQueue.count(); }
  bool GetPartialFrame(uint8_t& dataType, std::string& FrameData, double& frameDate, double& frameTime) const;
  bool correctEventList(VarnelFrame& newFrame);
  void SetPort(int32_t value) { m_port = value; }
  void SetViewIterval(int32_t value);
  void SetSaveIterval(int32_t value);
  void SetFileSizeLimit(int16_t value);
  void SetPreAllocationSize(int16_t value);
  void SetSrcID(int16_t value) { m_srcId = value; }
  void SetFileLimitType(uint8_t value);
  void SetAddress(const std::string& value) { m_address = value; }
  void SetUrl(const std::string& value) { m_url = value; }
  void SetStreaming(bool value) { m_streaming = value; }
  void setFilterChain(std::shared_ptr<VarnelFrameFilterChain> filterChain);
  int32_t ipcConnect(IPCPort& toPort);

  // Registry access of the control: (key, value name, default) -> text and
  // (key, value name, value). Unset, the system registry hive is used;
  // tests may point them elsewhere.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> registryRead;
  std::function<void(const std::string&, const std::string&, const std::string&)> registryWrite;

  // --- events ---
  std::function<void(uint8_t DebugLevel, const std::string& Text)> DebugEvent;
  std::function<void()> DataReady;
  // A save failed because the recording's drive is full (the host makes
  // room on it at once instead of at its next periodic pass).
  std::function<void()> NoSpace;

  // --- state for the saving side and for tests ---
  int16_t connState() const { return m_connState; }
  int32_t frameNumber() const { return m_frameNumber; }
  // Lets tests reach the end of the numbering without a billion frames.
  void setFrameNumberForTest(int32_t value) { m_frameNumber = value; }
  const FramePtr& currentFrame() const { return m_currentFrame; }
  BvObjectList<VarnelFrame>& frameQueue() { return m_frameQueue; }
  int32_t framesLost() const { return m_framesLost; }
  uint8_t scheduleMode() const { return m_scheduleMode; }
  int32_t pollInterval() const { return m_pollInterval; }
  FrequencyCalculator& saveFrequency();
  RecordingFiles& recordingFiles() { return m_files; }
  const CameraInput& input() const { return m_input; }
  IPCPort& ipcPort();
  const WeekSchedule& schedule() const { return m_schedule; }
  bool timeoutTimerEnabled() const { return m_timeoutTimer.enabled(); }
  int timeoutTimerInterval() const { return m_timeoutTimer.interval(); }

 private:
  // configuration
  void LoadConfigFromReg();
  void ResetFilterChain();

  // frame pipeline
  bool HandleNewFrame(FramePtr& frame);
  bool CombineWithPreviousFrame(FramePtr& newFrame, const FramePtr& previous);
  void BufferCurrentFrame();
  void BufferFrame(const FramePtr& frame);
  FramePtr MergeDroppedFrame(const FramePtr& dropped, const FramePtr& newFrame);
  void FlushFrames();
  void ClearFrameBuffer() {
    m_frameQueue.clear();
    m_queueGap = true;
  }
  FramePtr CreateFrame(uint8_t dataType, std::string data);
  // A frame of the bytes store[offset, offset + length), taking the store.
  FramePtr CreateFrame(uint8_t dataType, std::string store, size_t offset, size_t length);
  void m_ipcPortObserver_onData(const MemoryChunkPtr& dataPtr);
  void stampFrame(VarnelFrame& frame);

  // viewer
  void Viewer_Timer();

  // connection
  void ConnectToSource();
  void ReconnectForNextImage();
  void openSocket(uint64_t generation);
  void ScheduleReconnect(int32_t delay);
  std::string BuildAuthHeader() const;
  void TimeoutTimer_Timer();
  void Winsock1_Connect();
  void Winsock1_Close();
  void Winsock1_Error(int32_t Number, const std::string& Description);
  void armTimeout(int32_t ms);
  void timeoutOff() { m_timeoutTimer.setEnabled(false); }

  // receive path
  // bytesTotal: what the socket holds for reading, as the event reports it.
  void Winsock1_DataArrival(int64_t bytesTotal);
  // Takes n received bytes into the input buffer.
  void ReceiveBytes(int64_t n);
  // Runs the parse for the connection state until no new bytes wait.
  void ParseInput();
  void ProcessHeader();
  void ProcessParts();

  void debug(uint8_t level, const std::string& text);
  FrequencyCalculator& packetFrequency();
  TimeoutChecker& statsTimeout();
  std::string registryKey() const;
  std::string registryGet(const std::string& name, const std::string& defaultValue) const;
  RegUtils& regUtils() const;
  void registrySet(const RecordingFiles::RegistryValues& values);

  std::shared_ptr<const platform::Clock> m_clock;
  // A chain that keeps failing logs once a minute, not once a frame.
  std::optional<std::chrono::nanoseconds> m_filterErrorLogged;

  // child controls
  platform::Timer m_timeoutTimer;  // TimeoutTimer
  platform::TcpSocket m_socket;    // Winsock1
  platform::Timer m_viewer;        // Viewer
  std::unique_ptr<PortObserver> m_ipcPortObserver;

  // fields
  std::string m_address;
  int16_t m_connState = kIdle;
  int32_t m_port = 80;
  bool m_streaming = true;
  std::string m_url;
  int32_t m_saveInterval = 500;
  std::string m_sourceName;
  // Frames' storage comes back here, to be reused for the next parts.
  std::shared_ptr<FrameStoragePool> m_storagePool = std::make_shared<FrameStoragePool>();
  CameraInput m_input;  // m_inputBuffer, m_boundary, m_partSearchPos, m_partStart, m_inputUsed, ...
  int32_t m_frameNumber = 0;
  int32_t m_pollInterval = 500;
  bool m_doSave = false;
  int32_t m_reportedFrameNumber = 0;
  int16_t m_srcId = 0;
  std::string m_registryRoot;
  std::string m_userName;
  std::string m_password;
  bool m_isFree = true;
  // Busy bits of the receive path's parse.
  static constexpr uint8_t kParseIdle = 0;
  static constexpr uint8_t kParseRunning = 1;  // a parse runs (events let run inside it)
  static constexpr uint8_t kParseAgain = 2;    // bytes came meanwhile: parse once more
  uint8_t m_parseBusy = kParseIdle;
  WeekSchedule m_schedule;
  uint8_t m_scheduleMode = 1;
  bool m_dayHasDisconnect = false;
  int16_t m_scheduleWeekday = -1;
  bool m_scheduledDisconnect = false;
  std::unique_ptr<FrequencyCalculator> m_saveFrequency;
  std::unique_ptr<FrequencyCalculator> m_packetFrequency;
  std::unique_ptr<TimeoutChecker> m_statsTimeout;
  BvObjectList<VarnelFrame> m_frameQueue;
  int32_t m_framesLost = 0;
  // The next frame queued follows a gap in the queued stream (a new run or
  // connection, frames the schedule or DoSave kept out).
  bool m_queueGap = true;
  // The recording files: name, limits, write positions, open files, segment
  // state, recycle file and pre-allocation (m_file, m_fileTime, m_binPosition,
  // m_recordIndex, m_newSegment, m_segmentIndex, m_binFile, ... m_fsTools).
  RecordingFiles m_files;
  std::shared_ptr<VarnelFrameFilterChain> m_filterChain;
  FrameSaver m_saver;
  mutable std::unique_ptr<RegUtils> m_regUtils;
  FramePtr m_currentFrame;
  std::shared_ptr<IPCPort> m_ipcPort;
  PreciseDateTime m_lastStamp;

  // Bumped by every (re)connect, wait and release, so code that let events
  // run can tell that the element moved on meanwhile.
  uint64_t m_connectGeneration = 0;
  // The socket is open for the next single image of a polling source: the
  // frames queued from earlier images stay queued.
  bool m_nextImageRequest = false;
  // Set while the destructor runs; handlers then do nothing.
  bool m_ending = false;
};

}  // namespace varnel
