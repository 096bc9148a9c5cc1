#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/parammessage/ParamMessage.h"
#include "platform/Clock.h"

namespace varnel {

class ClientConnections;
class Players;
struct ServerProcess;

// Frame requests of a player's owner ("0007" positions every track, "0029"
// answers one frame at once with "0030") and the playback engines' events:
// a new frame goes to the track's subscribers as "0004" under the
// one-buffered-frame rule, an unchanged one as "0031" to subscribers with
// nothing waiting, progress as "0014" to the owner, debug texts to the log.
class PlaybackFrames {
 public:
  PlaybackFrames(const ServerProcess& process, ClientConnections& connections, Players& players,
                 std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  void ProcessFrameRequest(int16_t index, ParamMessage& message);
  void ProcessFrameDataRequest(int16_t index, ParamMessage& message);

  void Rewindle_DataReady(int32_t e);
  void Rewindle_SameData(int32_t e);
  void Rewindle_ProgressEvent(int32_t e, uint8_t progress);
  void Rewindle_DebugEvent(int32_t e, uint8_t level, const std::string& text);

 private:
  // The refusals every frame request makes first; false when refused (the
  // connection is closed).
  bool accepted(int16_t index, const char* name);
  void log(uint8_t level, const std::string& text) const;

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  Players& m_players;
  std::shared_ptr<const platform::Clock> m_clock;
  // The frame sender's buffers, reused from frame to frame.
  std::string m_frameData;
  ParamMessage m_frameMessage;
  std::string m_frameWire;
  std::string m_replyWire;  // a frame request's reply, its storage kept from request to request
  ParamMessage m_reply;     // a frame request's reply, without its frame data
};

// Reads a TD field (time, then date) into its halves; a half that is not
// exactly 4 characters reads as 0.
void SplitTimeDate(std::string_view field, int32_t& date, int32_t& time);

}  // namespace varnel
