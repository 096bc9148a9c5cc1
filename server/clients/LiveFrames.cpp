/*
 * Answers requests for source information and pushes current frames to the clients watching a
 * source. A data request stores a mode and an element index in the connection's record, and that
 * pair is the whole subscription: Flowrec_DataReady later scans the records for it, so there is no
 * separate list of subscribers to keep in step. Playback tracks are subscribed the same way, but
 * their frames come from the callbacks that the owner of this object sets. The frame message and
 * its wire text are members, so each serialized frame overwrites the one before it.
 */
#include "server/clients/LiveFrames.h"

#include <algorithm>
#include <cmath>

#include "common/ByteStrings.h"
#include "common/CorpConfigFormat.h"
#include "common/PackedDateTime.h"
#include "common/Rights.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/Flowrec.h"
#include "server/clients/ClientConnections.h"
#include "server/clients/CorpData.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"

namespace varnel {
namespace {

constexpr int32_t FIELD_DATA = 2;
constexpr int32_t FIELD_FRAME_NUMBER = 3;
constexpr int32_t FIELD_DATA_TYPE = 4;
constexpr int32_t FIELD_MOTION = 6;
constexpr int32_t FIELD_DATE_TIME = 18;
constexpr int32_t FIELD_CORP_DATA = 20;
constexpr int32_t FIELD_LIST_BASE = 100;
// Ids above this name playback elements, so 10003 is element 3; 10000 itself is still looked up as
// a source.
constexpr int16_t kPlaybackIdBase = 10000;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

// The length byte comes first and counts bytes, not characters; an empty text is a single zero
// byte, so a reader still finds where the next text starts.
void appendShortText(std::string& out, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  out.push_back(static_cast<char>(n));
  out.append(text, 0, n);
}

}  // namespace

LiveFrames::LiveFrames(const ServerProcess& process, ClientConnections& connections, FlowrecPool& flowrec,
                       CorpData& corpData, std::shared_ptr<const platform::Clock> clock)
    : m_process(process),
      m_connections(connections),
      m_flowrec(flowrec),
      m_corpData(corpData),
      m_clock(std::move(clock)) {}

void LiveFrames::ProcessFlowrecInfoRequest(int16_t index) {
  const ClientConnection& c = m_connections.record(index);
  if (c.SessionState < SESSION_LOGGED_IN) {
    m_process.WriteLog(
        10, winsock(index) + " - ProcessFlowrecInfoRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(4, winsock(index) + " - ProcessFlowrecInfoRequest.");
  SendFlowrecInfo(index);
}

std::string LiveFrames::GetFlowrecInfo(const Flowrec& e) {
  std::string block;
  block += IntegerToChars(e.GetSrcID());
  block += LongToChars(e.GetPort());
  block += LongToChars(e.GetViewInterval());
  block += LongToChars(e.GetSaveInterval());
  block += IntegerToChars(e.GetFileSizeLimit());
  block += IntegerToChars(e.GetPreAllocationSize());
  // The explicit length is needed because the bytes begin with zeros: read as a C string they
  // would be empty, and everything after them would move up by seven places.
  block += std::string("\x00\x00\x64\x64\x01\x05\x08", 7);
  // Bits 4 and 16 are set for every source. One that saves and streams, with a file limit type
  // other than 1, gives 4 + 16 + 1 + 32 = 53.
  uint8_t flags = 4 | 16;
  if (e.DoSave()) flags |= 1;
  if (e.GetFileLimitType() == 1) flags |= 2;
  if (e.GetStreaming() == "True") flags |= 32;
  block.push_back(static_cast<char>(flags));
  appendShortText(block, e.SourceName());
  appendShortText(block, e.GetAddress());
  appendShortText(block, e.GetUrl());
  appendShortText(block, e.DBPath());
  return block;
}

void LiveFrames::SendFlowrecInfo(int16_t index) {
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0002");
  // Counts only the sources listed, so field numbers have no gaps: with elements 1 and 3 in use
  // and 2 free, they go to fields 100 and 101.
  int16_t k = 0;
  for (int32_t e = 1; e <= m_flowrec.upperBound(); ++e) {
    const Flowrec* element = m_flowrec.element(e);
    if (element == nullptr || element->IsFree()) continue;
    m.SetField(FIELD_LIST_BASE + k, GetFlowrecInfo(*element));
    ++k;
  }
  ClientConnection& c = m_connections.record(index);
  // The configuration is serialized for this connection's own user. If that yields nothing the
  // field goes out empty; with no corporate sources it is left out altogether.
  if (!m_corpData.model().CorpSources.empty()) {
    m.SetField(FIELD_CORP_DATA, SerializeCorpConfig(m_corpData.model(), c.UserIndex).value_or(std::string()));
  }
  m.SetField(FIELD_NGN_ID, IntegerToChars(k));
  const std::string text = m.Serialize(0, -1);
  // This also ends a live subscription, since Flowrec_DataReady passes over connections in another
  // mode.
  m_connections.setConnectionType(index, MODE_INFO);
  m_process.WriteLog(1, "Sending Response");
  m_connections.SendData(index, text, 0);
}

void LiveFrames::ProcessDataRequest(int16_t index, ParamMessage& message) {
  ClientConnection& c = m_connections.record(index);
  if (c.SessionState < SESSION_LOGGED_IN) {
    m_process.WriteLog(10,
                       winsock(index) + " - ProcessDataRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(3, winsock(index) + " - ProcessDataRequest.");
  const std::string field = message.GetField(FIELD_NGN_ID, "");
  // A missing field reads as the empty default and is turned away here like any other wrong
  // length.
  if (field.size() != 2) {
    m_process.WriteLog(10, winsock(index) + ".FIELD_NGN_ID=" + ClientConnections::clientText(field));
    m_connections.CloseConnection(index);
    return;
  }
  const int16_t id = CharsToInteger(field);
  if (id <= kPlaybackIdBase) {
    const int16_t e = m_flowrec.FindFlowrecBySrcID(id);
    if (e < 1) {
      m_process.WriteLog(10, winsock(index) + " - Invalid NGNID:" + std::to_string(id));
      m_connections.CloseConnection(index);
      return;
    }
    // Mode and index must be stored before the call below, which finds its receivers by them. The
    // call sends the current frame at once rather than at the source's next one, and to all
    // subscribers of the source, not only the new one.
    m_connections.setConnectionType(index, MODE_LIVE);
    m_connections.record(index).EngineIndex = e;
    Flowrec_DataReady(e);
    return;
  }
  if (!HasFlag(c.Rights, kRightPlayback)) {
    m_process.WriteLog(10, winsock(index) + " - ProcessDataRequest has no playback rights");
    m_connections.CloseConnection(index);
    return;
  }
  // The id is a signed 16-bit number above 10000, so this lies between 1 and 22767 and the cast
  // below loses nothing.
  const int32_t element = id - kPlaybackIdBase;
  m_connections.setConnectionType(index, MODE_PLAYBACK_TRACK);
  m_connections.record(index).EngineIndex = static_cast<int16_t>(element);
  // A track that is not in use (never made, or ended) is no track to watch.
  if (element > (rewindleUpperBound ? rewindleUpperBound() : 0) || !rewindleBusy || !rewindleBusy(element)) {
    m_process.WriteLog(10, winsock(index) + " - Invalid RewindleID:" + std::to_string(id));
    m_connections.CloseConnection(index);
    return;
  }
  if (rewindleDataReady) rewindleDataReady(element);
}

void LiveFrames::Flowrec_DataReady(int32_t e) {
  const Flowrec* element = m_flowrec.element(e);
  if (element == nullptr) return;
  // The frame is read and serialized once, for its first subscriber; with
  // nobody watching it is not even read.
  bool serialized = false;
  bool isText = false;
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) {
    const ClientConnection& c = m_connections.record(i);
    if (c.ConnectionType != MODE_LIVE || c.EngineIndex != e || !m_connections.connected(i)) continue;
    if (!serialized) {
      isText = serializeFrame(*element) == FrameDataType::kText;
      serialized = true;
    }
    // A client with 0 bytes pending is passed true. If 5000 bytes are still unsent, an image is
    // passed with false, while a text frame is passed with true all the same.
    m_connections.DeliverFrame(i, m_frameWire, c.PendingBytes == 0 || isText);
  }
}

uint8_t LiveFrames::serializeFrame(const Flowrec& element) {
  // The engine's current frame, read in place (as GetData answers it): its
  // bytes are copied once, into the wire text that every subscriber shares.
  Flowrec::FramePtr frame = element.currentFrame();
  // The engine's placeholder (made at every connect) is no frame to a client.
  if (frame && frame->getDataType() == FrameDataType::kPlaceholder) frame = nullptr;
  // Without a usable frame the message still goes out, with type kNoData, number 0 and no data, so
  // a new subscriber gets an answer.
  const uint8_t dataType = frame ? frame->getDataType() : FrameDataType::kNoData;
  const int32_t frameNumber = frame ? frame->getFrameNumber() : 0;
  // This is a view into the frame's own bytes, so frame has to stay alive until SerializeTo is
  // done.
  const std::string_view data = frame ? frame->dataView() : std::string_view();
  const uint8_t motion = dataType == FrameDataType::kJpegImage ? element.GetMotionPerc() : 0;
  // The message is not cleared between frames; that works because the same fields are set again
  // each time.
  ParamMessage& m = m_frameMessage;
  m.SetField(FIELD_MESSAGE, "0004");
  m.SetField(FIELD_MOTION, std::string(1, static_cast<char>(motion)));
  m.SetField(FIELD_DATA_TYPE, std::string(1, static_cast<char>(dataType)));
  m.SetField(FIELD_FRAME_NUMBER, LongToChars(frameNumber));
  const platform::LocalDateTime now = m_clock->now();
  // The time is that of serializing, not one taken from the frame, and the fraction is dropped:
  // 36000.75 seconds go out as 36000.
  m.SetField(FIELD_DATE_TIME, LongToChars(DateToYMD(now.day)) + LongToChars(SecondsToHMSms(std::floor(now.seconds))));
  m.SerializeTo(m_frameWire, FIELD_DATA, data);
  return dataType;
}

}  // namespace varnel
