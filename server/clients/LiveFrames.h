#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/parammessage/ParamMessage.h"
#include "platform/Clock.h"

namespace varnel {

class ClientConnections;
class CorpData;
class Flowrec;
class FlowrecPool;
struct ServerProcess;

// Source information ("0001" -> "0002") and live frames: "0003" subscribes a
// connection to a source (or to a playback track), and every new frame of
// the source goes to its subscribers as "0004", serialized once, under the
// one-buffered-frame rule (text frames always at once).
class LiveFrames {
 public:
  LiveFrames(const ServerProcess& process, ClientConnections& connections, FlowrecPool& flowrec, CorpData& corpData,
             std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  void ProcessFlowrecInfoRequest(int16_t index);
  void SendFlowrecInfo(int16_t index);
  // The information block of one engine; texts longer than a length byte
  // holds are cut to 255 bytes.
  static std::string GetFlowrecInfo(const Flowrec& element);
  void ProcessDataRequest(int16_t index, ParamMessage& message);
  void Flowrec_DataReady(int32_t e);

  // The playback side: the highest playback element index, and its frame
  // handler (sends the track's current frame). Unset: no playback elements.
  std::function<int32_t()> rewindleUpperBound;
  std::function<void(int32_t element)> rewindleDataReady;
  // Whether a playback element is in use by a track.
  std::function<bool(int32_t element)> rewindleBusy;

 private:
  // The "0004" message of the engine's current frame into m_frameWire;
  // answers the frame's data type.
  uint8_t serializeFrame(const Flowrec& element);

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  FlowrecPool& m_flowrec;
  CorpData& m_corpData;
  std::shared_ptr<const platform::Clock> m_clock;
  // Reused for every frame: its small fields and its wire text, so a frame
  // costs one copy of its bytes and no allocation.
  ParamMessage m_frameMessage;
  std::string m_frameWire;
};

}  // namespace varnel
