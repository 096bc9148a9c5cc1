#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/parammessage/ParamMessage.h"

namespace varnel {

class ClientConnections;
class Players;
struct ServerProcess;

// Searches of a player's owner: motion searches ("0023", queued; or the
// next/previous frame, answered at once with "0024"), text searches
// ("0026") and counts ("0027"), cancel ("0025"), and data and motion graphs
// ("0008" -> "0009"); a queued job's end goes to the owner as "0024" or
// "0028". A job that a read error ended carries field 3, Int16 -2, in its
// result; a result without it is complete.
//
// Every request names a track of the requester's own player. The
// next/previous searches and the graphs let events run while they read:
// afterwards the request stands only while the connection and the track
// are still the ones it was made on; otherwise it ends without a word.
class PlaybackSearches {
 public:
  PlaybackSearches(const ServerProcess& process, ClientConnections& connections, Players& players);

  void ProcessMotionSearchRequest(int16_t index, ParamMessage& message);
  void ProcessTextSearchRequest(int16_t index, ParamMessage& message);
  void ProcessTextCountRequest(int16_t index, ParamMessage& message);
  void ProcessCancelSearchRequest(int16_t index);
  void ProcessGraphRequest(int16_t index, ParamMessage& message);

  void Rewindle_SearchComplete(int32_t e, uint8_t searchType, int16_t resultCode, int32_t resultDate,
                               int32_t resultTime, bool doLoadFrame, const std::vector<int32_t>& countResults);

 private:
  // Logs at level 10 and closes the connection.
  void refuse(int16_t index, const std::string& text);
  // The state and connection-type refusals; false when refused.
  bool accepted(int16_t index, const char* stateName, const char* typeName);
  // The track of field 5 when it is a busy element of the requester's own
  // player; -1 when refused.
  int32_t track(int16_t index, const ParamMessage& message, const char* name);
  void log(uint8_t level, const std::string& text) const;
  // Field 3 of a result ended by a read error, and its log line.
  void markFailure(ParamMessage& message, int16_t index, int16_t resultCode);

  static constexpr int32_t FIELD_RESULT_CODE = 3;

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  Players& m_players;
};

}  // namespace varnel
