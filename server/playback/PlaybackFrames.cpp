/*
 * Serves the frame requests of connections that own a player and turns the events of the playback
 * engines into messages for clients. A request passes accepted, leaves its moment in the player
 * record and goes on to the Rewindle elements in that player's track list. Events travel the other
 * way, from an element number to the connections whose EngineIndex names it, or through
 * FindPlayerByEngine to the owner. Frame events use one set of member buffers and replies another,
 * so an event that runs inside a request does not overwrite the reply's storage.
 */
#include "server/playback/PlaybackFrames.h"

#include <cstdio>

#include "common/ByteStrings.h"
#include "common/Rights.h"
#include "components/recordformat/FrameDataType.h"
#include "server/clients/ClientConnections.h"
#include "server/playback/Players.h"
#include "server/process/ServerProcess.h"

namespace varnel {
namespace {

// Field numbers belong to their message, so several names share one. Number 4 is the data type in
// "0004" and "0030", the interval in a positioning request and the progress in "0014".
constexpr int32_t FIELD_DATA = 2;
constexpr int32_t FIELD_REFERENCE = 3;
constexpr int32_t FIELD_FRAME_NUMBER = 3;
constexpr int32_t FIELD_DATA_TYPE = 4;
constexpr int32_t FIELD_INTERVAL = 4;
constexpr int32_t FIELD_PROGRESS = 4;
constexpr int32_t FIELD_MOTION = 6;
constexpr int32_t FIELD_DATE_TIME = 18;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }
std::string rewindle(int32_t e) { return "Rewindle(" + std::to_string(e) + ")"; }

// A decimal number with its fraction, without trailing zeros.
std::string decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  // The loop stops at the decimal point, so zeros of the whole part survive: 12.5 goes from
  // "12.500000" to "12.5", and 100 from "100.000000" to "100.".
  std::string s(text);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // A whole number still ends in its point here: "100." becomes "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Time fills characters 0 to 3 and date characters 4 to 7, although the parameters name the date
// first.
void SplitTimeDate(std::string_view field, int32_t& date, int32_t& time) {
  time = CharsToLong(field.substr(0, 4));
  // The length test keeps substr from throwing on a field shorter than 4 characters; such a field
  // gives date 0.
  date = field.size() > 4 ? CharsToLong(field.substr(4, 4)) : 0;
}

// The process, connections and players are kept by reference and must outlive this object; the
// clock is shared.
PlaybackFrames::PlaybackFrames(const ServerProcess& process, ClientConnections& connections, Players& players,
                               std::shared_ptr<const platform::Clock> clock)
    : m_process(process), m_connections(connections), m_players(players), m_clock(std::move(clock)) {}

void PlaybackFrames::log(uint8_t level, const std::string& text) const { m_process.WriteLog(level, text); }

// Tests the login state, then the connection type, then the rights; the first that fails supplies
// the log text. After false the connection has been closed, so the caller must return at once.
bool PlaybackFrames::accepted(int16_t i, const char* name) {
  const ClientConnection& c = m_connections.record(i);
  std::string why;
  if (c.SessionState < SESSION_LOGGED_IN) {
    why = std::string(" at invalid state = ") + std::to_string(c.SessionState);
  } else if (c.ConnectionType != MODE_PLAYER_OWNER) {
    why = std::string(" at invalid connection type = ") + std::to_string(c.ConnectionType);
  } else if (!HasFlag(c.Rights, kRightPlayback)) {
    why = " has no playback rights";
  } else {
    return true;
  }
  log(10, winsock(i) + " - " + name + why);
  m_connections.CloseConnection(i);
  return false;
}

// --- requests ---

void PlaybackFrames::ProcessFrameRequest(int16_t i, ParamMessage& m) {
  if (!accepted(i, "ProcessFrameRequest")) return;
  log(1, winsock(i) + ".ProcessFrameRequest");
  const std::string_view intervalField = m.FieldView(FIELD_INTERVAL);
  // An interval that is missing or not 4 characters long counts as 0, which selects the plain
  // LoadTimeFrame below.
  const int32_t interval = intervalField.size() == 4 ? CharsToLong(intervalField) : 0;
  const std::string_view when = m.FieldView(2);
  // A malformed moment ends the request quietly: unlike the refusals in accepted, it leaves the
  // connection open.
  if (when.size() != 8) return;
  // For an owner, EngineIndex is a player number. It can be 0 while new tracks are being created,
  // and player() answers that with nullptr.
  const int16_t p = m_connections.record(i).EngineIndex;
  PlayerRecord* player = m_players.player(p);
  if (player == nullptr) return;
  // The moment is kept in the player record, and each busy track below is given the same one, so
  // the tracks are positioned together.
  SplitTimeDate(when, player->RequestDate, player->RequestTime);
  log(1, "ProcessFrameRequest(" + std::to_string(p) + ", " + std::to_string(player->RequestDate) + ", " +
             std::to_string(player->RequestTime) + "). Timer=" + decimal(m_clock->now().seconds));
  // Positioning lets no events run: the track list stays as it is.
  for (size_t t = 1; t < player->Tracks.size(); ++t) {
    const int16_t e = player->Tracks[t];
    // This is false for a missing element as well as for a free one, so the pointer can be
    // dereferenced on the next line.
    if (!m_players.IsRewindleBusy(e)) continue;
    Rewindle& element = *m_players.element(e);
    if (interval != 0) {
      element.LoadTimeFrameEx(player->RequestDate, player->RequestTime, interval);
    } else {
      element.LoadTimeFrame(player->RequestDate, player->RequestTime);
    }
  }
}

void PlaybackFrames::ProcessFrameDataRequest(int16_t i, ParamMessage& m) {
  if (!accepted(i, "ProcessFrameDataRequest")) return;
  // A line per frame is formatted only when it is written.
  if (m_process.Logs(1)) log(1, winsock(i) + ".ProcessFrameDataRequest");
  const std::string_view when = m.FieldView(2);
  if (when.size() != 8) return;
  // Clients know a track as kTrackIdBase plus its element number: kTrackIdBase + 3 means element
  // 3.
  const int32_t e = CharsToInteger(m.FieldView(FIELD_NGN_ID)) - Players::kTrackIdBase;
  const int16_t p = m_connections.record(i).EngineIndex;
  int32_t reference = CharsToLong(m.FieldView(FIELD_REFERENCE));
  // FindPlayerByEngine returns -1 when no player in use holds the element, so p < 1 must be tested
  // first or two "none" values could match. Passing this test also proves that the player and the
  // element exist, which the dereferences below rely on.
  if (p < 1 || m_players.FindPlayerByEngine(e) != p) {
    log(10, winsock(i) + " - Invalid NGNID at ProcessFrameDataRequest");
    m_connections.CloseConnection(i);
    return;
  }
  PlayerRecord& player = *m_players.player(p);
  SplitTimeDate(when, player.RequestDate, player.RequestTime);
  // Both numbers are taken before the engine call, because afterwards the same indexes i and e may
  // stand for another client and another track.
  const uint32_t connection = m_connections.record(i).Generation;
  const uint64_t track = m_players.generation(e);
  std::string data;
  uint8_t type = 0;
  m_players.element(e)->GetTimeFrameData(player.RequestDate, player.RequestTime, reference, data, type);
  // The engine's events ran inside: the request stands only while both
  // the connection and the track are still the ones it was made on.
  if (m_connections.record(i).Generation != connection || m_players.generation(e) != track) return;
  // The reply's table is kept, so its fields are overwritten in place; the
  // frame's bytes are copied once, straight into the wire text.
  m_reply.SetField(FIELD_MESSAGE, "0030");
  // The reply carries this variable as it stands after the engine call, not a second reading of
  // the request field.
  m_reply.SetField(FIELD_REFERENCE, LongToChars(reference));
  m_reply.SetField(FIELD_DATA_TYPE, std::string(1, static_cast<char>(type)));
  m_reply.SerializeTo(m_replyWire, FIELD_DATA, data);
  m_connections.SendData(i, m_replyWire, 0);
}

// --- engine events ---

void PlaybackFrames::Rewindle_DataReady(int32_t e) {
  // One pass over the connections finds out whether the track is watched, and a second delivers.
  // In between, the frame is fetched and serialized once, and all subscribers get that same text.
  Rewindle* element = m_players.element(e);
  if (element == nullptr) return;
  int32_t date = 0;
  int32_t time = 0;
  element->GetCurrentFrameDateTime(date, time);
  const double ms = element->GetLastFrameSearchTime();
  bool watched = false;
  for (int32_t i = 0; i <= m_connections.upperBound() && !watched; ++i) {
    const ClientConnection& c = m_connections.record(i);
    watched = c.ConnectionType == MODE_PLAYBACK_TRACK && c.EngineIndex == e && m_connections.connected(i);
  }
  // Nobody watching: the frame is not even copied.
  if (!watched) return;
  uint8_t type = 0;
  uint8_t motion = 0;
  const int32_t recordNumber = element->GetData(type, m_frameData, motion);
  // An empty picture is not sent, while an empty frame of another type still goes out. The test
  // must come before SwapField, after which m_frameData no longer holds this frame.
  if (m_frameData.empty() && type == FrameDataType::kJpegImage) return;
  // The message is reused without a Clear. That works because each of its fields is set again for
  // each frame; a field set only under some condition would carry over into later frames.
  ParamMessage& m = m_frameMessage;
  m.SetField(FIELD_MESSAGE, "0004");
  m.SetField(FIELD_DATA_TYPE, std::string(1, static_cast<char>(type)));
  m.SwapField(FIELD_DATA, m_frameData);  // the previous frame's storage comes back for the next one
  m.SetField(FIELD_MOTION, std::string(1, static_cast<char>(motion)));
  m.SetField(FIELD_FRAME_NUMBER, LongToChars(recordNumber));
  log(1, rewindle(e) + ".DataReady(" + std::to_string(date) + ", " + std::to_string(time) + "). Found in " +
             decimal(ms) + " ms.");
  // The date comes first here, the reverse of the time-then-date order that SplitTimeDate reads.
  m.SetField(FIELD_DATE_TIME, LongToChars(date) + LongToChars(time));
  m.SerializeTo(m_frameWire);
  const std::string& text = m_frameWire;
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) {
    const ClientConnection& c = m_connections.record(i);
    if (c.ConnectionType != MODE_PLAYBACK_TRACK || c.EngineIndex != e || !m_connections.connected(i)) continue;
    // The limit itself still counts as room: with MaxOutBuffer at 1000, 1000 pending bytes send
    // directly and 1001 go to the buffer. Text goes directly whatever is pending, since a buffered
    // frame can be replaced by the next one and its text would be lost.
    if (c.PendingBytes <= m_connections.MaxOutBuffer || type == FrameDataType::kText) {
      log(1, rewindle(e) + " - Sending Frame Directly");
      m_connections.DeliverFrame(i, text, true);
    } else {
      log(2, "Winsock(" + std::to_string(i) + ") - " +
                 (c.BufferedLength == 0 ? "placing frame to the buffer." : "REPLACING FRAME IN THE BUFFER !!!!"));
      m_connections.DeliverFrame(i, text, false);
    }
  }
}

void PlaybackFrames::Rewindle_SameData(int32_t e) {
  Rewindle* element = m_players.element(e);
  if (element == nullptr) return;
  int32_t date = 0;
  int32_t time = 0;
  element->GetCurrentFrameDateTime(date, time);
  std::string text;
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) {
    ClientConnection& c = m_connections.record(i);
    if (c.ConnectionType != MODE_PLAYBACK_TRACK || c.EngineIndex != e || !m_connections.connected(i)) continue;
    // Never queued behind frames: only to a connection with nothing waiting.
    if (c.PendingBytes != 0 || c.BufferedLength != 0) continue;
    // The notice is built for the first subscriber that can take it and reused for the rest; with
    // none, nothing is serialized.
    if (text.empty()) {
      ParamMessage m;
      m.SetField(FIELD_MESSAGE, "0031");
      m.SetField(FIELD_DATE_TIME, LongToChars(date) + LongToChars(time));
      text = m.Serialize(0, -1);
    }
    // Counted before sending, so that while PendingBytes is above 0 further notices pass this
    // connection by instead of piling up.
    c.PendingBytes += static_cast<int32_t>(text.size());
    m_connections.SendData(i, text, 0);
  }
}

void PlaybackFrames::Rewindle_ProgressEvent(int32_t e, uint8_t progress) {
  log(1, rewindle(e) + ".ProgressEvent= '" + std::to_string(progress));
  // Progress concerns the player's owner rather than the track's subscribers; for an element that
  // belongs to no player it is dropped after the log line.
  const int16_t p = m_players.FindPlayerByEngine(e);
  if (p < 1) return;
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0014");
  // The value travels as one raw byte, not as digits: 50 is the single byte 0x32.
  m.SetField(FIELD_PROGRESS, std::string(1, static_cast<char>(progress)));
  m_connections.SendData(m_players.player(p)->Owner, m.Serialize(0, -1), 0);
}

void PlaybackFrames::Rewindle_DebugEvent(int32_t e, uint8_t level, const std::string& text) {
  log(level, rewindle(e) + ".DebugEvent: '" + text + "'.");
}

}  // namespace varnel
