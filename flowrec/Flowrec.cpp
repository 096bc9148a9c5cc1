/*
 * Records one camera source: bytes from the socket, or texts from the inter-process port, become
 * numbered and stamped frames that pass through the filter chain into m_currentFrame and, once
 * complete, into m_frameQueue. The socket path runs from the data event through ParseInput to
 * ProcessParts or ProcessHeader, and from there meets the port path in HandleNewFrame. m_connState
 * decides how arriving bytes and the single timeout timer are interpreted, so the state has to be
 * set together with the timer. m_connectGeneration is copied before code that may let events run
 * and compared afterwards, because a reconnect or release may have happened inside. The viewer
 * timer works apart from this, applying the schedule and announcing new frames to the host.
 */
#include "flowrec/Flowrec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/DateTimeLib.h"
#include "common/ByteStrings.h"
#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "components/linkvane/IPCPort.h"
#include "components/linkvane/PortObserver.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "components/varnelevents/VarnelEventList.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterResult.h"
#include "flowrec/Codec_Base64.h"
#include "flowrec/ScheduleLookup.h"
#include "platform/EventLoop.h"
#include "platform/Reentry.h"

namespace varnel {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// Dates of readable events: 30 December 1899 to 31 December 9999.
constexpr double kLastDate = 2958465.0;

// The platform's default text of a double: up to 15 significant digits,
// no trailing zeros.
std::string doubleText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  return buf;
}

// Monday = 1 ... Sunday = 7; day 0 (30 December 1899) was a Saturday.
int weekdayOf(double date) {
  // Day 0 gives (0 + 5) % 7 = 5, plus 1 is 6, a Saturday; day 2 gives 0 + 1 = 1, a Monday. The
  // extra + 7 keeps dates before day 0 in range, since % yields negative results for them in C++.
  const auto d = static_cast<int64_t>(std::floor(date));
  return static_cast<int>(((d + 5) % 7 + 7) % 7) + 1;
}

// Cutting rather than rounding keeps a stamp from moving past the clock: 86399.9996 becomes
// 86399.999, where rounding would give 86400, which is no valid time of day.
double roundDownToMs(double seconds) { return std::floor(seconds * 1000.0) / 1000.0; }

// When (date, time) is not later than the previous pair, it becomes the
// previous pair plus 2 ms, carried into the next day at midnight.
void makeTimeMonotonic(double& date, double& time, double prevDate, double prevTime) {
  // A result of 1 means the new pair is later and stays as it is. Otherwise, a previous time of
  // 86399.999 gives 86400.001, which is carried to 0.001 on the next day.
  if (compareDateTimePair(date, time, prevDate, prevTime) == 1) return;
  date = prevDate;
  time = prevTime + 0.002;
  if (time >= kSecondsPerDay) {
    time -= kSecondsPerDay;
    date += 1;
  }
}

bool containsPaperCut(std::string_view text) {
  return text.find("\x1bi") != std::string_view::npos || text.find("\x1dV") != std::string_view::npos;
}

// The finite tests reject NaN and infinities before such a value can enter date arithmetic. The
// last date is included, but a time of exactly 86400 is not, because that is already the next day.
bool plausibleStamp(double date, double time) {
  return std::isfinite(date) && std::isfinite(time) && date >= 0 && date <= kLastDate && time >= 0 &&
         time < kSecondsPerDay;
}

}  // namespace

// The callbacks capture this, which is why the destructor has to detach the port observer and stop
// the timers. Neither timer is started here: PrepareEngine enables the viewer and armTimeout the
// timeout.
Flowrec::Flowrec(std::shared_ptr<const platform::Clock> clock)
    : m_clock(std::move(clock)), m_timeoutTimer(m_clock), m_viewer(m_clock), m_files(m_clock), m_saver(m_clock) {
  m_ipcPort = IPCPort::create();
  m_ipcPortObserver = std::make_unique<PortObserver>();
  m_ipcPortObserver->onData = [this](const MemoryChunkPtr& dataPtr) { m_ipcPortObserver_onData(dataPtr); };
  m_ipcPort->addObserver(*m_ipcPortObserver);

  m_timeoutTimer.setInterval(1000);
  m_timeoutTimer.onTimer = [this] { TimeoutTimer_Timer(); };
  m_viewer.setInterval(500);
  m_viewer.onTimer = [this] { Viewer_Timer(); };

  m_socket.onConnect = [this] { Winsock1_Connect(); };
  m_socket.onDataArrival = [this](int64_t bytesTotal) { Winsock1_DataArrival(bytesTotal); };
  m_socket.onClose = [this] { Winsock1_Close(); };
  m_socket.onError = [this](int32_t number, const std::string& description) { Winsock1_Error(number, description); };

  m_files.onDebugEvent = [this](uint8_t level, const std::string& text) { debug(level, text); };
  m_files.onResetFilterChain = [this] { ResetFilterChain(); };
  m_files.onRegistrySet = [this](const RecordingFiles::RegistryValues& values) { registrySet(values); };
  m_saver.onDebugEvent = [this](uint8_t level, const std::string& text) { debug(level, text); };
  m_saver.onFrameTaken = [this] { saveFrequency().Tick(); };
  // The recording files are told first, so their state is already up to date if the host reacts by
  // calling back into the control.
  m_saver.onNoSpace = [this] {
    m_files.NoteNoSpace();
    if (NoSpace) NoSpace();
  };

  ClearFrameBuffer();
  m_input.ResetInputBuffer();
  // The input buffer and the frames share one storage pool: CreateFrame passes the pool to each
  // frame it builds, so that storage can come back for later parts.
  m_input.setStoragePool(m_storagePool);
}

// m_ending comes first so that handlers triggered by the following steps return at once, and the
// new generation makes a waiting openSocket give up. Queued frames are discarded here, not saved;
// ReleaseNGN is the call that flushes them.
Flowrec::~Flowrec() {
  m_ending = true;
  ++m_connectGeneration;
  m_timeoutTimer.setEnabled(false);
  m_viewer.setEnabled(false);
  m_socket.Close();
  if (m_filterChain) m_filterChain->clearAllFilters();
  m_filterChain.reset();
  m_frameQueue.clear();
  m_currentFrame.reset();
  // The port is held by a shared pointer and may have other holders, so the observer is removed
  // before this object and its callback disappear.
  m_ipcPort->removeObserver(*m_ipcPortObserver);
  m_ipcPort->close();
  m_files.CloseDBFiles();
}

// ---------------------------------------------------------------- members

std::string Flowrec::GetRecycleFile() const { return m_files.GetRecycleFile(); }
void Flowrec::SetRecycleFile(const std::string& RecycleFile) { m_files.SetRecycleFile(RecycleFile); }
void Flowrec::UseFastPreallocation(bool value) { m_files.UseFastPreallocation(value); }
int32_t Flowrec::GetViewInterval() const { return m_viewer.interval(); }
int16_t Flowrec::GetFileSizeLimit() const { return m_files.fileLimitValue(); }
int16_t Flowrec::GetPreAllocationSize() const { return m_files.preAllocationBlock(); }
uint8_t Flowrec::GetFileLimitType() const { return m_files.fileLimitType(); }
std::string Flowrec::DBPath() const { return m_files.DBPath(); }
void Flowrec::DBPath(const std::string& value) { m_files.setDBPath(value); }
std::string Flowrec::FileName() const { return m_files.FileName(); }

uint8_t Flowrec::GetMotionPerc() const {
  if (!m_currentFrame || m_currentFrame->getDataType() != FrameDataType::kJpegImage) return 0;
  return m_currentFrame->getMotionLevel();
}

// Returns the number of the newest frame, or 0 with empty data when there is none. After
// ConnectToSource the number is -2 until the first real frame replaces the placeholder.
int32_t Flowrec::GetData(uint8_t& dataType, std::string& Data) const {
  if (!m_currentFrame) {
    dataType = FrameDataType::kNoData;
    Data.clear();
    return 0;
  }
  dataType = m_currentFrame->getDataType();
  Data.assign(m_currentFrame->dataView());
  return m_currentFrame->getFrameNumber();
}

// Gives the host a frame that is still growing, such as an event list waiting for its paper cut.
// On false the output arguments are left untouched.
bool Flowrec::GetPartialFrame(uint8_t& dataType, std::string& FrameData, double& frameDate, double& frameTime) const {
  if (!m_currentFrame || m_currentFrame->hasSaveFlag(VarnelFrame::kSaveComplete)) return false;
  dataType = m_currentFrame->getDataType();
  FrameData.assign(m_currentFrame->dataView());
  frameDate = m_currentFrame->getDate();
  frameTime = m_currentFrame->getTime();
  return true;
}

void Flowrec::GetCurrentID2Data(int32_t& StartDate, int32_t& starttime, int32_t& StartFrame, int32_t& EndDate,
                                int32_t& EndTime, int32_t& EndFrame, std::string& FileName, int32_t& FileSize) const {
  m_saver.GetCurrentID2Data(StartDate, starttime, StartFrame, EndDate, EndTime, EndFrame, FileName, FileSize);
}

// An out-of-range value is ignored and the previous interval stays. The polling pause is derived
// from this interval in PrepareEngine, so a change made during a run does not alter it.
void Flowrec::SetViewIterval(int32_t value) {
  if (value >= 10 && value <= 60000) m_viewer.setInterval(value);
}
void Flowrec::SetSaveIterval(int32_t value) {
  if (value >= 10 && value <= 60000) m_saveInterval = value;
}
void Flowrec::SetFileSizeLimit(int16_t value) {
  if (value >= 1 && value <= 999) m_files.setFileLimitValue(value);
}
void Flowrec::SetPreAllocationSize(int16_t value) {
  if (value >= 0 && value <= 999) m_files.setPreAllocationBlock(value);
}
void Flowrec::SetFileLimitType(uint8_t value) {
  if (value <= RecordingFiles::kLimitByTime) m_files.setFileLimitType(value);
}

void Flowrec::setFilterChain(std::shared_ptr<VarnelFrameFilterChain> filterChain) {
  m_filterChain = std::move(filterChain);
}

int32_t Flowrec::ipcConnect(IPCPort& toPort) { return m_ipcPort->connect(toPort); }

IPCPort& Flowrec::ipcPort() { return *m_ipcPort; }

// This helper and the two after it are created on first use, with the clock given to the
// constructor.
FrequencyCalculator& Flowrec::saveFrequency() {
  if (!m_saveFrequency) m_saveFrequency = std::make_unique<FrequencyCalculator>(m_clock);
  return *m_saveFrequency;
}
FrequencyCalculator& Flowrec::packetFrequency() {
  if (!m_packetFrequency) m_packetFrequency = std::make_unique<FrequencyCalculator>(m_clock);
  return *m_packetFrequency;
}
TimeoutChecker& Flowrec::statsTimeout() {
  if (!m_statsTimeout) m_statsTimeout = std::make_unique<TimeoutChecker>(m_clock);
  return *m_statsTimeout;
}

void Flowrec::debug(uint8_t level, const std::string& text) {
  if (DebugEvent) DebugEvent(level, text);
}

// ---------------------------------------------------------- configuration

std::string Flowrec::registryKey() const { return m_registryRoot + "Src\\" + m_sourceName + "\\"; }

RegUtils& Flowrec::regUtils() const {
  if (!m_regUtils) m_regUtils = std::make_unique<RegUtils>();
  return *m_regUtils;
}

// The hook replaces the registry completely when it is set; regUtils() is then not even created
// for reading.
std::string Flowrec::registryGet(const std::string& name, const std::string& defaultValue) const {
  if (registryRead) return registryRead(registryKey(), name, defaultValue);
  return regUtils().Registry_Get(registryKey(), name, defaultValue);
}

void Flowrec::registrySet(const RecordingFiles::RegistryValues& values) {
  if (registryWrite) {
    for (const auto& [name, value] : values) registryWrite(registryKey(), name, value);
    return;
  }
  // One hive write (and sync) for all of them: this runs on the event loop.
  std::vector<platform::RegEdit> edits;
  edits.reserve(values.size());
  for (const auto& [name, value] : values) edits.push_back(platform::RegEdit::setString(registryKey(), name, value));
  regUtils().hive().applyEdits(edits);
}

void Flowrec::InitEngineFromReg(const std::string& SrcName, const std::string& RegistryRoot) {
  m_sourceName = SrcName;
  m_registryRoot = RegistryRoot;
  LoadConfigFromReg();
}

void Flowrec::LoadConfigFromReg() {
  m_url = registryGet("Url", "");
  // Exactly "1" selects the multipart stream; another text selects one image per request.
  m_streaming = registryGet("Streaming", "1") == "1";
  m_files.setDBPath(registryGet("DBPath", ""));
  m_files.setFileName(registryGet("File", ""));
  // The file time is stored as the hex text of a double's 8 bytes, thus 16 digits. Another decoded
  // length, including a missing value, counts as no file time instead of being read as a number.
  const std::string fileTimeBytes = HexToStr(registryGet("FileTime", ""));
  m_files.setFileTime(fileTimeBytes.size() == 8 ? CharsToDouble(fileTimeBytes) : RecordingFiles::kNoFileTime);
  m_saveInterval = StrToLongInRange(registryGet("SaveInterval", "500"), 10, 60000, 500);
  m_viewer.setInterval(StrToLongInRange(registryGet("ViewInterval", "500"), 10, 60000, 500));
  m_files.setPreAllocationBlock(
      static_cast<int16_t>(StrToLongInRange(registryGet("PreAllocationBlock", "1"), 0, 999, 1)));
  m_files.setFileLimitValue(static_cast<int16_t>(StrToLongInRange(registryGet("FileLimitValue", "10"), 1, 1999, 600)));
  m_files.setFileLimitType(static_cast<uint8_t>(StrToLongInRange(registryGet("FileLimitType", "0"), 0, 1, 0)));
  // The opposite test to the one for Streaming: a text other than "0" turns saving on.
  m_doSave = registryGet("DoSave", "0") != "0";
  m_srcId = static_cast<int16_t>(StrToLongInRange(registryGet("SrcID", "0"), 0, 30000, 0));
  m_address = registryGet("Address", "");
  m_port = StrToLongInRange(registryGet("Port", "80"), 0, 65535, 80);
  m_userName = registryGet("UserName", "");
  m_password = registryGet("Password", "");
  DecodeWeekSchedule(HexToStr(registryGet("Schedule", "")), m_schedule);
  // No weekday is -1, so the next viewer tick works out m_dayHasDisconnect again from the schedule
  // just loaded.
  m_scheduleWeekday = -1;
  m_scheduledDisconnect = false;
}

// Filter state and recording segment are reset together, so frames after a break neither get
// compared with earlier ones nor continue their segment.
void Flowrec::ResetFilterChain() {
  m_files.setNewSegment(true);
  if (const auto chain = m_filterChain) chain->resetFilters();
}

// -------------------------------------------------------------- lifecycle

void Flowrec::PrepareEngine() {
  m_isFree = false;
  m_filterErrorLogged.reset();
  // HandleNewFrame lifts a negative number to 0 before counting, so the first frame gets number 1.
  m_frameNumber = -1;
  m_reportedFrameNumber = 0;
  m_currentFrame.reset();
  m_files.setRecordIndex(0);
  m_files.setBinPosition(1);
  m_pollInterval = m_viewer.interval();
  // When saving needs images more often than viewing does, it sets the pace: with a view interval
  // of 500 and a save interval of 200 the pause is 200 ms, but it stays at 500 while saving is
  // off.
  if (m_doSave && m_saveInterval < m_viewer.interval()) {
    m_pollInterval = std::clamp(m_saveInterval, 10, 60000);
  }
  m_saver.resetForRun();
  m_queueGap = true;
  m_files.PrepareRun();
  m_viewer.setEnabled(true);
}

// Order matters here. Frames are flushed while the recording files are still open, and the state
// becomes kIdle before the socket closes, so that a close or error event does not schedule a
// reconnect. The files are closed last, after pending events had their chance to run.
void Flowrec::ReleaseNGN() {
  ++m_connectGeneration;  // whatever waits for the socket gives up
  statsTimeout().StopTimeout();
  FlushFrames();
  debug(3, "Released.");
  timeoutOff();
  m_viewer.setEnabled(false);
  m_connState = kIdle;
  m_socket.Close();
  m_input.ResetInputBuffer();
  m_currentFrame.reset();
  {
    const platform::reentry::ClientHold cameraFirst;  // no client's work inside a camera's step
    platform::DoEvents();
  }
  m_isFree = true;
  m_files.CloseDBFiles();
}

// Also called by FlushFrames. The move into the recycle file comes before the save, so the frames
// written now go to the file chosen by that step.
int32_t Flowrec::ForcedSave() {
  if (m_doSave) m_files.MoveOnIntoRecycleFile();
  const int32_t n = m_saver.ForcedSave(m_files, m_frameQueue, m_frameNumber, m_saveInterval, m_doSave, m_framesLost);
  // A positive result shows that the drive takes data again, so the state noted by the onNoSpace
  // callback is lifted.
  if (n > 0) m_files.ClearNoSpace();
  return n;
}

// --------------------------------------------------------- frame pipeline

Flowrec::FramePtr Flowrec::CreateFrame(uint8_t dataType, std::string data) {
  // The length is read in a statement of its own because arguments are evaluated in no fixed
  // order: inside the call, data might already have been moved from.
  const size_t length = data.size();
  return CreateFrame(dataType, std::move(data), 0, length);
}

// The offset and length let a part stay where it lies in the received storage, which the frame
// takes over without copying the bytes out.
Flowrec::FramePtr Flowrec::CreateFrame(uint8_t dataType, std::string store, size_t offset, size_t length) {
  auto frame = std::make_shared<VarnelFrame>();
  frame->setData(dataType, std::move(store), offset, length);
  frame->returnStorageTo(m_storagePool);
  frame->initNew();
  frame->setFixedTime(false);
  return frame;
}

// Gives frames strictly increasing stamps. If the last stamp is 100.000 and the clock reads
// 100.0004, cutting yields 100.000 again, so the frame gets 100.002. If the clock is set back,
// stamps creep on by 2 ms per frame until it catches up.
void Flowrec::stampFrame(VarnelFrame& frame) {
  double date = 0;
  double seconds = 0;
  GetCurrentDateAndSeconds(date, seconds, *m_clock);
  seconds = roundDownToMs(seconds);
  makeTimeMonotonic(date, seconds, m_lastStamp.getDate(), m_lastStamp.getTime());
  frame.setDate(date);
  frame.setTime(seconds);
  m_lastStamp.copy(frame.getDateTime());
}

// Takes the frame by reference because a filter may replace it and merging may empty it. False
// means event data that could not be read: ProcessParts then reconnects, while the port and
// polling paths ignore the result.
bool Flowrec::HandleNewFrame(FramePtr& frame) {
  if (m_frameNumber < 0) m_frameNumber = 0;
  packetFrequency().Tick();
  // Numbering wraps from 999,999,999 to 1, so 0 stays free to mean "no frame" in GetData.
  if (++m_frameNumber > kMaxFrameNumber) m_frameNumber = 1;
  frame->setFrameNumber(m_frameNumber);
  stampFrame(*frame);

  switch (frame->getDataType()) {
    case FrameDataType::kEventList:
      if (!correctEventList(*frame)) {
        // The emptied frame still becomes the current one, so the host can see its type and
        // number, but it skips the filter chain.
        frame->setDataType(FrameDataType::kUnreadableEventList);
        frame->getDataBuffer().clear();
        m_currentFrame = frame;
        return false;
      }
      frame->setFixedTime(true);
      frame->addSaveFlags(VarnelFrame::kSaveComplete);
      break;
    case FrameDataType::kEventText: {
      std::string text;
      if (!frame->getDataPtr().asString(text)) return false;
      // Event text stays open so that later texts can be added to the same list; a cut command in
      // the text completes it.
      frame->addSaveFlags(VarnelFrame::kSaveOpen);
      if (containsPaperCut(text)) frame->addSaveFlags(VarnelFrame::kSaveComplete);
      frame->setFixedTime(true);
      break;
    }
    default:
      frame->addSaveFlags(VarnelFrame::kSaveComplete);
      break;
  }

  // Hold the chain here: a message handled while a filter lets events run
  // may replace it meanwhile.
  const FramePtr currentBefore = m_currentFrame;
  if (const auto chain = m_filterChain) {
    if (const auto result = chain->processNewFrame(frame)) {
      // With an error code, the frame given to the chain continues through the pipeline, so a
      // failing filter does not stop recording.
      if (result->errorCode() != 0) {
        const std::chrono::nanoseconds now = m_clock->steadyNow();
        if (!m_filterErrorLogged || now - *m_filterErrorLogged >= std::chrono::minutes(1)) {
          m_filterErrorLogged = now;
          debug(10, "Filter chain returned an error: " + std::to_string(result->errorCode()));
        }
      } else if (result->resultFrame()) {
        frame = result->resultFrame();
      }
    }
  }

  if (m_currentFrame != currentBefore) {
    // A newer frame was handled while the filters let events run; it stays
    // the current one, and this frame is queued on its own.
    CombineWithPreviousFrame(frame, nullptr);
    // Without a previous frame the call above merges nothing. It still turns event text into a
    // list entry, and it empties the pointer when the text cannot be read.
    if (frame) {
      frame->addSaveFlags(VarnelFrame::kSaveComplete);
      BufferFrame(frame);
    }
    return true;
  }
  const FramePtr previous = m_currentFrame;
  // On true the content went into m_currentFrame and the new frame object is no longer needed. On
  // false the old current frame is completed and queued before the new one takes its place, which
  // keeps the queue in order.
  if (!CombineWithPreviousFrame(frame, previous)) {
    BufferCurrentFrame();
    m_currentFrame = frame;
  }
  // The pointer can be null here, if the text of an open frame proved unreadable. An open event
  // list is not queued yet; it waits for a cut, the size limit, a frame that cannot join it, or a
  // flush.
  if (m_currentFrame && m_currentFrame->hasSaveFlag(VarnelFrame::kSaveComplete)) BufferFrame(m_currentFrame);
  return true;
}

// Moves a list from the source's clock to ours: the last event is placed at the present moment and
// the others keep their distance from it. Events at 36000 and 36005 s received at 45000 s are
// shifted by 8995 s, to 44995 and 45000.
bool Flowrec::correctEventList(VarnelFrame& newFrame) {
  if (newFrame.getDataType() != FrameDataType::kEventList) return false;
  VarnelEventList list;
  if (!list.fromString(newFrame.dataView()) || list.GetEventCount() == 0) return false;
  // Stamps that no clock can have would make the shift meaningless.
  for (int32_t i = 1; i <= list.GetEventCount(); ++i) {
    const VarnelEvent* event = list.GetEvent(i);
    if (!plausibleStamp(event->getDate(), event->getTime())) return false;
  }
  double nowDate = 0;
  double nowSeconds = 0;
  GetCurrentDateAndSeconds(nowDate, nowSeconds, *m_clock);
  const VarnelEvent* last = list.GetEvent(list.GetEventCount());
  const double shiftDate = nowDate - last->getDate();
  const double shiftTime = nowSeconds - last->getTime();
  double prevDate = 0;
  double prevTime = 0;
  for (int32_t i = 1; i <= list.GetEventCount(); ++i) {
    VarnelEvent* event = list.GetEvent(i);
    double date = event->getDate();
    double time = event->getTime();
    addDateTimePair(date, time, shiftDate, shiftTime);
    time = roundDownToMs(time);
    // The first event has no predecessor to stay behind. Later ones may have become equal to
    // theirs when cut to whole milliseconds, and are then moved on by 2 ms.
    if (i > 1) makeTimeMonotonic(date, time, prevDate, prevTime);
    event->setDate(date);
    event->setTime(time);
    prevDate = date;
    prevTime = time;
  }
  // The frame takes the time of its first event in place of the arrival stamp. m_lastStamp keeps
  // the arrival time, so the stamps of later frames are not affected.
  newFrame.setDate(list.GetEvent(1)->getDate());
  newFrame.setTime(list.GetEvent(1)->getTime());
  // The shifted stamps exist only in the parsed list so far, so the frame's bytes are written anew
  // from it.
  newFrame.getDataBuffer().clear();
  newFrame.getDataBuffer().AppendStr(list.toString());
  return true;
}

// Returns true only if newFrame was folded into previous. Event text is converted to a list entry
// in either case, so a caller that gets false can keep newFrame as the start of a new list.
bool Flowrec::CombineWithPreviousFrame(FramePtr& newFrame, const FramePtr& previous) {
  if (!newFrame->hasSaveFlag(VarnelFrame::kSaveOpen)) return false;
  if (newFrame->getDataType() == FrameDataType::kEventText) {
    std::string text;
    if (!newFrame->getDataPtr().asString(text)) {
      newFrame.reset();
      return false;
    }
    // The length field counts the two 8-byte doubles and the text, but not itself: a text of 5
    // bytes is announced as 21.
    std::string entry = LongToChars(static_cast<int32_t>(text.size() + 16));
    entry += DoubleToChars(newFrame->getDate());
    entry += DoubleToChars(newFrame->getTime());
    entry += text;
    newFrame->setData(FrameDataType::kEventList, std::move(entry));
    // Closing the old list makes the next test return false, so the caller queues it and starts a
    // new one. With 1,048,500 bytes held, an entry of 100 exceeds the limit of 1,048,576. The sum
    // is taken in 64 bits so it cannot overflow.
    if (previous && !previous->hasSaveFlag(VarnelFrame::kSaveComplete) &&
        static_cast<int64_t>(previous->getDataLength()) + newFrame->getDataLength() > kMaxOpenEventListBytes) {
      previous->addSaveFlags(VarnelFrame::kSaveComplete);
    }
    if (!previous || previous->hasSaveFlag(VarnelFrame::kSaveComplete)) return false;
    // An empty text adds no entry, yet its number and flags are still passed on below.
    if (!text.empty()) previous->getDataBuffer().AppendMemoryChunk(newFrame->getDataPtr());
  } else if (!previous) {
    return false;
  }
  // The list takes the newest number, which lets the viewer notice the addition, and the new
  // flags, so a cut found in this text completes it. Its date and time remain those of its start.
  previous->setFrameNumber(newFrame->getFrameNumber());
  previous->addSaveFlags(newFrame->getSaveFlags());
  return true;
}

// The queued flag prevents a frame from entering the queue twice, and it also keeps out the
// placeholder set by ConnectToSource.
void Flowrec::BufferCurrentFrame() {
  if (!m_currentFrame || m_currentFrame->hasSaveFlag(VarnelFrame::kSaveQueued)) return;
  m_currentFrame->addSaveFlags(VarnelFrame::kSaveComplete);
  BufferFrame(m_currentFrame);
}

// Frames kept out by DoSave or the schedule leave a gap, and the next frame queued normally after
// it is reported to the saver as the start of a run.
void Flowrec::BufferFrame(const FramePtr& frame) {
  if (!m_doSave || m_scheduleMode == kScheduleView || m_scheduleMode == kScheduleOff) {
    m_queueGap = true;
    return;
  }
  // A frame checked for motion without finding some is skipped, but unlike above this does not
  // count as a gap.
  if (frame->hasMotionFlag(VarnelFrame::kMotionChecked) && !frame->hasMotionFlag(VarnelFrame::kMotionFound)) return;
  if (m_frameQueue.count() < kMaxQueuedFrames) {
    m_frameQueue.add(frame);
    if (m_queueGap) {
      m_queueGap = false;
      m_saver.startRunAt(frame);
    }
  } else {
    // The queue is full at 300 frames. The oldest frame leaves and the new one goes to the end,
    // with MergeDroppedFrame deciding which content takes that place; one frame counts as lost
    // each time.
    const FramePtr dropped = m_frameQueue.removeFirst();
    m_frameQueue.add(MergeDroppedFrame(dropped, frame));
    ++m_framesLost;
  }
  // Set even when the merge kept the dropped frame instead, so that BufferCurrentFrame does not
  // offer this one again.
  frame->addSaveFlags(VarnelFrame::kSaveQueued);
}

// Chooses what survives when two frames must share one place: two texts are joined, otherwise an
// event list wins over text and text over the remaining types. A dropped text thus outlasts a new
// image.
Flowrec::FramePtr Flowrec::MergeDroppedFrame(const FramePtr& dropped, const FramePtr& newFrame) {
  const uint8_t a = dropped->getDataType();
  const uint8_t b = newFrame->getDataType();
  if (a == FrameDataType::kText && b == FrameDataType::kText) {
    // The texts are joined in a copy, because newFrame may also be m_currentFrame, which the host
    // can be reading as the live frame.
    auto merged = std::make_shared<VarnelFrame>();
    merged->copyFrom(*dropped);
    merged->getDataBuffer().AppendStr(newFrame->dataView());
    merged->setFrameNumber(newFrame->getFrameNumber());
    return merged;
  }
  // For equal types other than text the newer frame is kept; this also applies to two event lists.
  if (a == b) return newFrame;
  if (a == FrameDataType::kEventList) return dropped;
  if (b == FrameDataType::kEventList) return newFrame;
  if (a == FrameDataType::kText) return dropped;
  return newFrame;
}

// The current frame has to be queued first, or an open event list would be missing from the save.
void Flowrec::FlushFrames() {
  BufferCurrentFrame();
  ForcedSave();
}

void Flowrec::m_ipcPortObserver_onData(const MemoryChunkPtr& dataPtr) {
  if (m_ending) return;
  std::string text;
  if (!dataPtr.asString(text)) return;
  auto frame = std::make_shared<VarnelFrame>();
  frame->setData(FrameDataType::kEventText, std::move(text));
  // This stamp serves only the hour comparison below; HandleNewFrame replaces it.
  frame->getDateTime().setCurrentDateTime(*m_clock);
  // The first text of a new hour carries the complete flag. If a list begun at 9:58 is still open
  // and a text comes at 10:01, the text is added to that list and closes it, and the next text
  // begins a new one.
  if (m_currentFrame && m_currentFrame->getDateTime().hour() != frame->getDateTime().hour()) {
    frame->addSaveFlags(VarnelFrame::kSaveComplete);
  }
  HandleNewFrame(frame);
}

// ------------------------------------------------------------------ viewer

void Flowrec::Viewer_Timer() {
  if (m_ending) return;
  double date = 0;
  double seconds = 0;
  GetCurrentDateAndSeconds(date, seconds, *m_clock);
  const int weekday = weekdayOf(date);
  const uint8_t mode = GetScheduleMode(m_schedule, weekday, seconds);
  // A change of mode, for example between viewing and recording, starts a new segment in the
  // recording.
  if (mode != m_scheduleMode) m_files.setNewSegment(true);
  m_scheduleMode = mode;
  if (weekday != m_scheduleWeekday) {
    m_scheduleWeekday = static_cast<int16_t>(weekday);
    m_dayHasDisconnect = DayHasDisconnect(m_schedule, m_scheduleWeekday);
  }
  const bool disconnect = m_dayHasDisconnect && GetScheduleMode(m_schedule, m_scheduleWeekday, seconds) == kScheduleOff;
  // Acts only when the wish changes. ConnectToSource reads the flag set here, so the same call
  // either drops the connection or restores it.
  if (disconnect != m_scheduledDisconnect) {
    m_scheduledDisconnect = disconnect;
    debug(6, disconnect ? "Scheduled disconnect." : "Scheduled reconnect.");
    ConnectToSource();
  }
  if (m_reportedFrameNumber != m_frameNumber) {
    // Statistics are written at most every 600,000 ms, ten minutes, and only on a tick that has a
    // new frame to report.
    if (statsTimeout().HasTimeout()) {
      statsTimeout().InitTimeout(kStatsPeriod);
      debug(3, "PacketFPS = " + doubleText(packetFrequency().getFrequency()) +
                   "; SaveFPS = " + doubleText(saveFrequency().getFrequency()));
    }
    // Stored before the call, so a tick that runs while the host handles DataReady does not
    // announce the same frame twice. Several frames arriving between two ticks cause one
    // DataReady.
    m_reportedFrameNumber = m_frameNumber;
    if (DataReady) DataReady();
  }
}

// -------------------------------------------------------------- connection

void Flowrec::Connect() { ConnectToSource(); }

void Flowrec::armTimeout(int32_t ms) {
  // One restart of the platform timer per call: this runs for every part.
  // A new interval re-arms a running timer by itself.
  const bool newInterval = m_timeoutTimer.interval() != ms;
  const bool running = m_timeoutTimer.enabled();
  if (newInterval) m_timeoutTimer.setInterval(ms);
  // A stopped timer needs enabling, and a running one with an unchanged interval is enabled again
  // to restart its countdown. Only a running timer with a new interval was already restarted by
  // setInterval.
  if (!running || !newInterval) m_timeoutTimer.setEnabled(true);
}

// Starts from scratch, emptying the queue without saving it, so callers that want to keep the
// frames must run FlushFrames first. The placeholder replaces the old picture for the host while
// no data comes.
void Flowrec::ConnectToSource() {
  const uint64_t generation = ++m_connectGeneration;
  m_nextImageRequest = false;
  auto placeholder = std::make_shared<VarnelFrame>();
  placeholder->setData(FrameDataType::kPlaceholder, std::string());
  placeholder->setFrameNumber(-2);
  placeholder->addSaveFlags(VarnelFrame::kSaveQueued);
  m_frameNumber = -2;
  m_currentFrame = std::move(placeholder);
  // Differs from -2, so the next viewer tick raises DataReady and the host learns of the
  // placeholder.
  m_reportedFrameNumber = -1;
  ResetFilterChain();
  timeoutOff();
  m_input.ResetInputBuffer();
  m_framesLost = 0;
  ClearFrameBuffer();
  m_socket.Close();
  // Tested after the cleanup, so a scheduled disconnect also closes the socket and stops the timer
  // before the control goes idle.
  if (m_scheduledDisconnect) {
    m_connState = kIdle;
    return;
  }
  debug(2, "Connecting to the source.");
  if (generation != m_connectGeneration) return;  // the host moved the element on
  m_connState = kConnecting;
  // Without an address no socket is opened and no timeout is armed. Frames then come from the
  // inter-process port, and silence there does not lead to a reconnect.
  if (m_address.empty()) {
    debug(9, "Address not supplied. Source will work in virtual mode.");
    timeoutOff();
    m_connState = kReadingParts;
    m_framesLost = 0;
    ClearFrameBuffer();
    packetFrequency().Reset();
    saveFrequency().Reset();
    return;
  }
  openSocket(generation);
}

// Unlike ConnectToSource, this keeps the current frame, the queue and the filter state, since the
// next image continues the same sequence.
void Flowrec::ReconnectForNextImage() {
  const uint64_t generation = ++m_connectGeneration;
  m_nextImageRequest = true;
  timeoutOff();
  m_input.ResetInputBuffer();
  m_connState = kConnecting;
  m_socket.Close();
  openSocket(generation);
}

void Flowrec::openSocket(uint64_t generation) {
  // Closing may take time to finish, so events are run until the socket is closed, the generation
  // changes or socketCloseWait has passed.
  if (m_socket.State() != platform::SocketState::Closed) {
    platform::runEventLoopUntil(
        [&] { return generation != m_connectGeneration || m_socket.State() == platform::SocketState::Closed; },
        std::chrono::milliseconds(timeouts.socketCloseWait));
  }
  // Released, reconnected or rescheduled while events ran: that call owns the socket now.
  if (generation != m_connectGeneration || m_ending) return;
  // SetPort stores its value unchecked, so the range is tested here before the port is narrowed to
  // 16 bits.
  if (m_socket.State() == platform::SocketState::Closed && m_port >= 0 && m_port <= 65535) {
    m_socket.Connect(m_address, static_cast<uint16_t>(m_port));
  }
  // Armed even when no connect was started. The connect timeout then leads to ScheduleReconnect,
  // so the control does not get stuck in kConnecting.
  armTimeout(timeouts.connect);
}

// Only closes and waits: the timeout timer calls ConnectToSource after the delay, and until then
// the last frame stays visible. A delay below 1 selects the short default.
void Flowrec::ScheduleReconnect(int32_t delay) {
  ++m_connectGeneration;
  m_nextImageRequest = false;
  m_socket.Close();
  statsTimeout().StopTimeout();
  m_connState = kWaitingToReconnect;
  armTimeout(delay < 1 ? timeouts.shortReconnectDelay : delay);
}

std::string Flowrec::BuildAuthHeader() const {
  if (m_userName.empty() && m_password.empty()) return {};
  std::string encoded;
  Codec_Base64::Encode(m_userName + ":" + m_password, encoded);
  // A line break inside the encoded text would end the header line early.
  std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
  return "Authorization: Basic " + encoded + "\r\n";
}

// The timer works once per arming: it is switched off first, and the state handlers arm it again
// as needed. A tick delivered after the timer was switched off is ignored by the enabled test.
void Flowrec::TimeoutTimer_Timer() {
  if (m_ending || !m_timeoutTimer.enabled()) return;
  timeoutOff();
  switch (m_connState) {
    case kConnecting:
      debug(5, "Connect timeout.");
      ScheduleReconnect(timeouts.longReconnectDelay);
      break;
    case kWaitingToReconnect:
      ConnectToSource();
      break;
    case kRequestSent:
      debug(5, "URL timeout.");
      ConnectToSource();
      break;
    case kReadingHeader:
      debug(5, "Process header timeout.");
      ConnectToSource();
      break;
    case kReadingParts:
      debug(5, "Process part timeout.");
      // Must come before the reconnect, which empties the queue.
      FlushFrames();
      ConnectToSource();
      break;
    case kPollPause:
      ReconnectForNextImage();
      break;
    default:
      break;
  }
}

void Flowrec::Winsock1_Connect() {
  if (m_ending) return;
  const uint64_t generation = m_connectGeneration;
  statsTimeout().InitTimeout(kStatsPeriod);
  // Emptying the queue at every single-image request would drop the images
  // taken since the host last saved; only a connect from scratch does.
  if (!m_nextImageRequest) {
    m_framesLost = 0;
    ClearFrameBuffer();
  }
  saveFrequency().Reset();
  packetFrequency().Reset();
  timeoutOff();
  if (m_streaming) debug(2, "Connected. Sending URL...");
  {
    const platform::reentry::ClientHold cameraFirst;  // no client's work inside a camera's step
    platform::DoEvents();
  }
  // The events just run may have released or reconnected the control; sending a request now would
  // disturb the state that call has set.
  if (generation != m_connectGeneration || m_ending) return;
  m_connState = kRequestSent;
  std::string request;
  // With an empty URL nothing is sent and no request timeout is armed; the control just waits for
  // data from the other side.
  if (!m_url.empty()) {
    // The slash is added to the stored URL itself, so "video" becomes "/video" once, and GetUrl
    // returns the changed text from then on.
    if (m_url.front() != '/') m_url.insert(0, "/");
    request = "GET " + m_url + "\r\n" + BuildAuthHeader() + "\r\n";
    armTimeout(timeouts.request);
  }
  if (m_socket.State() == platform::SocketState::Connected && !request.empty()) m_socket.SendData(request);
}

void Flowrec::Winsock1_Close() {
  if (m_ending || m_connState == kIdle) return;
  // For a polling source the end of the connection marks the end of the response. The bytes were
  // only collected until now, and ProcessHeader takes the image out of them.
  if (m_connState == kRequestSent && !m_streaming) {
    m_socket.Close();
    ProcessHeader();
    return;
  }
  FlushFrames();
  debug(5, "WinSock.Close");
  ScheduleReconnect(timeouts.shortReconnectDelay);
}

void Flowrec::Winsock1_Error(int32_t Number, const std::string& Description) {
  if (m_ending) return;
  debug(10, "WinSock.Error: Number=" + std::to_string(Number) + ", Description=" + Description);
  if (m_connState == kIdle) return;  // released or disconnected meanwhile: stay so
  // A failed attempt to connect waits the long delay, 50 s by default. An error on a running
  // connection first saves what has arrived and retries after 5 s.
  if (m_connState == kConnecting) {
    ScheduleReconnect(timeouts.longReconnectDelay);
  } else {
    FlushFrames();
    ScheduleReconnect(timeouts.shortReconnectDelay);
  }
}

// ------------------------------------------------------------ receive path

void Flowrec::Winsock1_DataArrival(int64_t bytesTotal) {
  if (m_ending || m_socket.State() != platform::SocketState::Connected) return;
  int64_t n = bytesTotal;
  const uint64_t generation = m_connectGeneration;
  while (n > 0) {
    // Outside a running parse, reading stops where the current part should
    // end, so it is cut with nothing behind it; the rest is read after.
    const int64_t limit = m_parseBusy == kParseIdle ? m_input.ReadLimit() : 0;
    // With 5000 bytes waiting and a limit of 1200, 1200 are read and parsed first, then the limit
    // is asked for again with 3800 left. A limit of 0 means no bound.
    const int64_t now = limit > 0 && limit < n ? limit : n;
    n -= now;
    ReceiveBytes(now);
    // Reached when this event arrives inside a running parse. The limit was 0 in that case, so the
    // bytes have been read completely and returning leaves none behind.
    if (m_parseBusy != kParseIdle) {
      m_parseBusy = kParseRunning | kParseAgain;  // the running parse goes once more and sees these bytes
      return;
    }
    ParseInput();
    // The rest of the count belongs to the connection the event reported; after a reconnect during
    // the parse it must not be read from the new one.
    if (m_ending || generation != m_connectGeneration || m_socket.State() != platform::SocketState::Connected) return;
  }
}

void Flowrec::ReceiveBytes(int64_t n) {
  // The socket reads straight into the input buffer.
  int16_t result = CameraInput::kAppended;
  if (char* target = m_input.PrepareAppend(n, result)) {
    // The count that GetData returns is committed, not n, so a shorter read leaves no unset bytes
    // in the buffer.
    result = m_input.CommitAppend(m_socket.GetData(target, n), result);
  } else {
    m_socket.GetData();  // more than the buffer may ever hold: dropped
  }
  switch (result) {
    case CameraInput::kCleared:
      debug(10, "Input buffer exceeds limit. Buffer cleared.");
      break;
    case CameraInput::kGrew:
      debug(5, "Preallocating input buffer: " + std::to_string(m_input.capacity()) + " bytes.");
      break;
    case CameraInput::kShrank:
      debug(5, "Reducing input buffer: " + std::to_string(m_input.capacity()) + " bytes.");
      break;
    default:
      break;
  }
}

// Not entered twice: a nested data event only sets kParseAgain, and the loop then runs once more.
// The state is read anew each round because a step may have changed it.
void Flowrec::ParseInput() {
  do {
    m_parseBusy = kParseRunning;
    switch (m_connState) {
      case kRequestSent:
        // The first bytes of a stream start the header phase. A polling source stays in
        // kRequestSent and keeps collecting until the connection closes.
        if (m_streaming) {
          armTimeout(timeouts.header);
          m_connState = kReadingHeader;
          ProcessHeader();
        }
        break;
      case kReadingHeader:
        ProcessHeader();
        break;
      case kReadingParts:
        ProcessParts();
        break;
      default:
        break;
    }
  } while ((m_parseBusy & kParseAgain) != 0 && !m_ending);
  m_parseBusy = kParseIdle;
}

void Flowrec::ProcessHeader() {
  if (m_streaming) {
    // While the header is incomplete the timeout keeps running from the first bytes, so a header
    // that trickles in slowly does not extend its own time.
    if (!m_input.ReadStreamHeader()) return;
    timeoutOff();
    m_connState = kReadingParts;
    armTimeout(timeouts.part);
    // The same read may have brought the first parts along with the header, and no further event
    // would announce those bytes.
    ProcessParts();
    return;
  }
  std::string data;
  // If no image can be read, the state and the request timeout stay as they are, and that timeout
  // then starts a new connection.
  if (!m_input.ReadPollingResponse(data)) return;
  timeoutOff();
  const uint64_t generation = m_connectGeneration;
  auto frame = std::make_shared<VarnelFrame>();
  frame->setData(FrameDataType::kJpegImage, std::move(data));
  HandleNewFrame(frame);
  if (generation != m_connectGeneration || m_ending) return;
  // The pause begins after the image has been handled, so the time between two images is
  // m_pollInterval plus the time needed to fetch and process one.
  m_connState = kPollPause;
  armTimeout(m_pollInterval);
}

void Flowrec::ProcessParts() {
  const uint64_t generation = m_connectGeneration;
  for (;;) {
    CameraInput::Part part;
    if (m_input.NextPart(part) != CameraInput::PartResult::kPart) return;
    if (part.kind == CameraInput::PartKind::kFrame) {
      // Filters may let events run, so the timer is off while the frame is handled; otherwise slow
      // processing could be taken for a silent source.
      timeoutOff();
      FramePtr frame = CreateFrame(part.dataType, std::move(part.store), part.offset, part.length);
      if (!HandleNewFrame(frame)) {
        debug(10, "Handling of a new frame failed... Reconnecting");
        ConnectToSource();
        return;
      }
      // A handler that ran meanwhile may have released or reconnected the element.
      if (generation != m_connectGeneration || m_ending || m_connState != kReadingParts) return;
    }
    // Each part that gets this far restarts the wait, including parts that are no frames, so a
    // source sending only those still counts as alive.
    armTimeout(timeouts.part);
    // Newer bytes came in during handling. Returning lets ParseInput clear the mark and start
    // again with the buffer as it is now.
    if ((m_parseBusy & kParseAgain) != 0) return;
  }
}

}  // namespace varnel
