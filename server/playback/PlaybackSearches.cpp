/*
 * Checks search, count and graph requests, runs them on a playback element and sends back the
 * results. A request passes accepted and then track, which turns the client's track ID into an
 * element of the requester's own player. After that there are two paths: next/previous searches
 * and graphs build their reply before returning, while the other searches and counts are handed to
 * the element and answered later by Rewindle_SearchComplete. That later answer finds its receiver
 * through the player that holds the element at that time, not through the connection that asked.
 */
#include "server/playback/PlaybackSearches.h"

#include "common/ByteStrings.h"
#include "common/PackedDateTime.h"
#include "common/Rights.h"
#include "rewindle/Rewindle.h"
#include "server/clients/ClientConnections.h"
#include "server/playback/PlaybackFrames.h"
#include "server/playback/Players.h"
#include "server/process/ServerProcess.h"

namespace varnel {
namespace {

constexpr int32_t FIELD_START = 2;
constexpr int32_t FIELD_END = 3;
constexpr int32_t FIELD_KIND = 4;
constexpr int32_t FIELD_CASE = 4;
constexpr int32_t FIELD_FILTER = 10;
constexpr int32_t FIELD_FILTER_COUNT = 7;
// Filter k travels in field 99 + k, so filters 1 to 3 use fields 100 to 102. The counts in "0028"
// use the same numbers.
constexpr int32_t FIELD_FILTER_BASE = 99;
constexpr int32_t FIELD_LOAD = 19;
constexpr int32_t FIELD_GRAPH_KIND = 6;
constexpr int32_t FIELD_GRAPH_LENGTH = 7;
constexpr int32_t FIELD_GRAPH_START = 8;
constexpr int32_t FIELD_GRAPH_END = 9;
// Bounds the work of one graph request and its reply, which holds at most three series of 1000
// bytes.
constexpr int16_t kMaxGraphLength = 1000;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

// A one-character field's byte, else the default.
uint8_t byteField(const ParamMessage& m, int32_t id, uint8_t otherwise) {
  const std::string_view v = m.FieldView(id);
  // A field of another length, a missing one included, gives the default; a longer value is not
  // cut down to its first byte.
  return v.size() == 1 ? static_cast<uint8_t>(v[0]) : otherwise;
}

// True for the single byte 0x01. The digit "1" (0x31), a longer field and a missing one all read
// as false.
bool isByteOne(const ParamMessage& m, int32_t id) { return m.FieldView(id) == std::string_view("\x01", 1); }

// The graph series are 1-based, so slot 0 is left out: n = 3 takes values[1] to values[3]. A
// shorter vector gives fewer bytes. n must not be negative, since reserve would see it as a huge
// size.
std::string bytesOf(const std::vector<uint8_t>& values, int16_t n) {
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int16_t k = 1; k <= n && static_cast<size_t>(k) < values.size(); ++k)
    out.push_back(static_cast<char>(values[k]));
  return out;
}

}  // namespace

PlaybackSearches::PlaybackSearches(const ServerProcess& process, ClientConnections& connections, Players& players)
    : m_process(process), m_connections(connections), m_players(players) {}

void PlaybackSearches::log(uint8_t level, const std::string& text) const { m_process.WriteLog(level, text); }

// The caller must return right after this, as the connection has been closed.
void PlaybackSearches::refuse(int16_t i, const std::string& text) {
  log(10, winsock(i) + " - " + text);
  m_connections.CloseConnection(i);
}

// A null typeName skips the connection type test. The graph request uses that, yet a connection
// that is not a player owner still fails later in track, because ownedPlayer returns -1 for it.
bool PlaybackSearches::accepted(int16_t i, const char* stateName, const char* typeName) {
  const ClientConnection& c = m_connections.record(i);
  if (c.SessionState < SESSION_LOGGED_IN) {
    refuse(i, std::string(stateName) + " at invalid state = " + std::to_string(c.SessionState));
    return false;
  }
  if (typeName != nullptr && c.ConnectionType != MODE_PLAYER_OWNER) {
    refuse(i, std::string(typeName) + " at invalid connection type = " + std::to_string(c.ConnectionType));
    return false;
  }
  return true;
}

// Narrows the ID step by step: inside the element table, busy, and listed in the requester's own
// player. A refusal has already closed the connection, so callers just return on a negative
// result. A result of 0 or more is a live element, which they dereference without a further test.
int32_t PlaybackSearches::track(int16_t i, const ParamMessage& m, const char* name) {
  const int32_t e = CharsToInteger(m.FieldView(FIELD_NGN_ID)) - Players::kTrackIdBase;
  // Element 0 passes this range test but is refused by the next one, since slot 0 holds no element
  // and is not busy.
  if (e < 0 || e > m_players.rewindleUpperBound()) {
    refuse(i, "Invalid Rewindle ID:" + std::to_string(e));
    return -1;
  }
  if (!m_players.IsRewindleBusy(e)) {
    refuse(i, "Rewindle ID:" + std::to_string(e) + " is Free");
    return -1;
  }
  // Another player's track is not the requester's to search or to load.
  const int16_t own = m_players.ownedPlayer(i);
  // Both lookups return -1 for "none", so own < 1 has to be tested first; otherwise a requester
  // without a player would match a track without one.
  if (own < 1 || m_players.FindPlayerByEngine(e) != own) {
    refuse(i, std::string("Invalid NGNID at ") + name);
    return -1;
  }
  return e;
}

void PlaybackSearches::ProcessMotionSearchRequest(int16_t i, ParamMessage& m) {
  constexpr const char* kName = "ProcessMotionSearchRequest";
  if (!accepted(i, kName, kName)) return;
  log(4, winsock(i) + " - ProcessMotionSearchRequest.");
  const int32_t e = track(i, m, kName);
  if (e < 0) return;
  int32_t startDate = 0, startTime = 0, endDate = 0, endTime = 0;
  SplitTimeDate(m.FieldView(FIELD_START), startDate, startTime);
  SplitTimeDate(m.FieldView(FIELD_END), endDate, endTime);
  // Without a valid kind the request is an ordinary motion search, kind 1, and is queued.
  const uint8_t kind = byteField(m, FIELD_KIND, 1);
  const bool load = isByteOne(m, FIELD_LOAD);
  // Elements are held through unique_ptr, so this reference stays good even if an event adds
  // elements while the search runs.
  Rewindle& element = *m_players.element(e);
  if (kind == 2 || kind == 3) {
    const uint32_t connection = m_connections.record(i).Generation;
    const uint64_t generation = m_players.generation(e);
    // If the search writes no result, the reply carries -1 for both time and date.
    int32_t resultDate = -1;
    int32_t resultTime = -1;
    const int16_t result =
        kind == 2
            ? element.SearchNextFrame(startDate, startTime, endDate, endTime, 2, resultDate, resultTime, load)
            : element.SearchPreviousFrame(startDate, startTime, endDate, endTime, 3, resultDate, resultTime, load);
    if (m_connections.record(i).Generation != connection || m_players.generation(e) != generation) return;
    // The request message becomes the reply. Everything needed from it must be read before this
    // line, as the dates, kind and load flag were.
    m.Clear();
    m.SetField(FIELD_MESSAGE, "0024");
    m.SetField(2, LongToChars(resultTime) + LongToChars(resultDate));
    markFailure(m, i, result);
    // In the request, field 19 is the flag that asks for the frame; in the reply it holds the
    // frame itself, with its type in field 4. The motion value is fetched but not sent.
    if (load) {
      uint8_t type = 0;
      uint8_t motion = 0;
      std::string data;
      element.GetData(type, data, motion);
      m.SetField(19, std::move(data));
      m.SetField(4, std::string(1, static_cast<char>(type)));
    }
    m_connections.SendData(i, m.Serialize(0, -1), 0);
    return;
  }
  // Nothing is answered here: the result arrives through Rewindle_SearchComplete. Each of these
  // fields falls back to the default beside it when it is not exactly one byte.
  element.SearchMotion(startDate, startTime, endDate, endTime, kind, byteField(m, 6, 8), byteField(m, 11, 0),
                       byteField(m, 12, 0), byteField(m, 13, 100), byteField(m, 14, 100), byteField(m, 15, 5),
                       byteField(m, 16, 1));
}

void PlaybackSearches::ProcessTextSearchRequest(int16_t i, ParamMessage& m) {
  constexpr const char* kName = "ProcessTextSearchRequest";
  if (!accepted(i, kName, kName)) return;
  log(4, winsock(i) + " - ProcessTextSearchRequest.");
  const int32_t e = track(i, m, kName);
  if (e < 0) return;
  int32_t startDate = 0, startTime = 0, endDate = 0, endTime = 0;
  SplitTimeDate(m.FieldView(FIELD_START), startDate, startTime);
  SplitTimeDate(m.FieldView(FIELD_END), endDate, endTime);
  // Like a queued motion search, this one is answered later, with "0024".
  m_players.element(e)->SearchText(startDate, startTime, endDate, endTime, isByteOne(m, FIELD_CASE),
                                   m.GetField(FIELD_FILTER, ""), isByteOne(m, FIELD_LOAD));
}

void PlaybackSearches::ProcessTextCountRequest(int16_t i, ParamMessage& m) {
  constexpr const char* kName = "ProcessTextCountRequest";
  if (!accepted(i, kName, kName)) return;
  // Counting needs the report right on top of being a player's owner; a connection without it is
  // closed.
  if (!HasFlag(m_connections.record(i).Rights, kRightReport)) {
    refuse(i, "ProcessTextCountRequest has no report rights");
    return;
  }
  log(4, winsock(i) + " - ProcessTextCountRequest.");
  const int32_t e = track(i, m, kName);
  if (e < 0) return;
  const int16_t n = CharsToInteger(m.FieldView(FIELD_FILTER_COUNT));
  // A count holds its filters for as long as it runs: their number and
  // length are bounded.
  if (n < 0 || static_cast<size_t>(n) > Rewindle::kMaxCountFilters) {
    refuse(i, "Invalid Filter COunt:" + std::to_string(n));
    return;
  }
  int32_t startDate = 0, startTime = 0, endDate = 0, endTime = 0;
  SplitTimeDate(m.FieldView(FIELD_START), startDate, startTime);
  SplitTimeDate(m.FieldView(FIELD_END), endDate, endTime);
  // Slot 0 stays unused so that filter k sits at index k: n = 2 gives three slots, filled from
  // fields 100 and 101. With n = 0 just the unused slot remains.
  std::vector<std::string> filters(static_cast<size_t>(n) + 1);
  size_t bytes = 0;
  for (int32_t k = 1; k <= n; ++k) {
    // A missing filter becomes an empty string but keeps its place, so the later filters do not
    // shift.
    filters[static_cast<size_t>(k)] = m.GetField(FIELD_FILTER_BASE + k, "");
    bytes += filters[static_cast<size_t>(k)].size();
  }
  // The limit applies to all filters together, and a total exactly at the limit passes.
  if (bytes > Rewindle::kMaxCountFilterBytes) {
    refuse(i, "Text count filters too long: " + std::to_string(bytes) + " bytes.");
    return;
  }
  m_players.element(e)->CountText(startDate, startTime, endDate, endTime, isByteOne(m, FIELD_CASE), filters);
}

// The request names no track: it cancels on each busy element of the requester's player. Without a
// player in use it does nothing and the connection stays open.
void PlaybackSearches::ProcessCancelSearchRequest(int16_t i) {
  if (!accepted(i, "ProcessCancelSearch", "ProcessCancelSearchRequest")) return;
  log(4, winsock(i) + " - ProcessCancelSearchRequest.");
  const PlayerRecord* player = m_players.player(m_connections.record(i).EngineIndex);
  if (player == nullptr || !player->InUse) return;
  for (size_t t = 1; t < player->Tracks.size(); ++t) {
    const int16_t e = player->Tracks[t];
    if (m_players.IsRewindleBusy(e)) m_players.element(e)->CancelBigFunction();
  }
}

void PlaybackSearches::ProcessGraphRequest(int16_t i, ParamMessage& m) {
  constexpr const char* kName = "ProcessGraphRequest";
  if (!accepted(i, kName, nullptr)) return;
  if (!HasFlag(m_connections.record(i).Rights, kRightPlayback)) {
    refuse(i, "ProcessGraphRequest has no playback rights");
    return;
  }
  log(4, winsock(i) + " - ProcessGraphRequest.");
  const int32_t e = track(i, m, kName);
  if (e < 0) return;
  int32_t startDate = 0, startTime = 0, endDate = 0, endTime = 0;
  // Graph bounds arrive as date-time doubles, not as the time-then-date fields of the searches,
  // and are converted to the same date and time pair.
  DateTimeToYMDAndHMS(CharsToDouble(m.FieldView(FIELD_GRAPH_START)), startDate, startTime);
  DateTimeToYMDAndHMS(CharsToDouble(m.FieldView(FIELD_GRAPH_END)), endDate, endTime);
  const int16_t n = CharsToInteger(m.FieldView(FIELD_GRAPH_LENGTH));
  // Accepts 1 to 1000. The check comes before the build and also keeps n valid for bytesOf.
  if (n < 1 || n > kMaxGraphLength) {
    refuse(i, "Invalid GraphLength requested:" + std::to_string(n));
    return;
  }
  const bool motion = isByteOne(m, FIELD_GRAPH_KIND);
  const uint32_t connection = m_connections.record(i).Generation;
  const uint64_t generation = m_players.generation(e);
  std::vector<uint8_t> maxima;
  std::vector<uint8_t> minima;
  std::vector<uint8_t> means;
  Rewindle& element = *m_players.element(e);
  const int16_t result =
      motion ? element.BuildMotionGraphData(startDate, startTime, endDate, endTime, n, maxima, minima, means)
             : element.BuildDataGraphData(startDate, startTime, endDate, endTime, n, maxima, minima, means);
  // This must precede the failure test below: refuse closes connection i, which may by now belong
  // to another client.
  if (m_connections.record(i).Generation != connection || m_players.generation(e) != generation) return;
  if (result != 0) {
    refuse(i, std::string(motion ? "BuildMotionGraphData" : "BuildDataGraphData") + " failed.");
    return;
  }
  m.Clear();
  m.SetField(FIELD_MESSAGE, "0009");
  // Field 7 repeats the requested length; the maxima, minima and means follow in fields 2, 3 and
  // 10, one byte per point.
  m.SetField(7, IntegerToChars(n));
  m.SetField(2, bytesOf(maxima, n));
  m.SetField(3, bytesOf(minima, n));
  m.SetField(10, bytesOf(means, n));
  m_connections.SendData(i, m.Serialize(0, -1), 0);
}

void PlaybackSearches::Rewindle_SearchComplete(int32_t e, uint8_t searchType, int16_t resultCode, int32_t resultDate,
                                               int32_t resultTime, bool doLoadFrame,
                                               const std::vector<int32_t>& countResults) {
  int16_t owner = -1;
  const int16_t p = m_players.FindPlayerByEngine(e);
  // When no player holds the element, p is -1 and player() returns nullptr, so owner stays -1 and
  // the result is dropped below.
  if (const PlayerRecord* player = m_players.player(p); player != nullptr && player->InUse) owner = player->Owner;
  if (!m_connections.valid(owner) || m_connections.record(owner).ConnectionType != MODE_PLAYER_OWNER) return;
  ParamMessage m;
  if (searchType == Rewindle::kJobCountText) {
    m.SetField(FIELD_MESSAGE, "0028");
    // Counts are 1-based like the filters: a vector of 4 means 3 results, sent in fields 100 to
    // 102. The empty case is handled apart because size() - 1 would wrap around.
    const auto highest = static_cast<int32_t>(countResults.empty() ? 0 : countResults.size() - 1);
    m.SetField(7, IntegerToChars(static_cast<int16_t>(highest)));
    for (int32_t k = 1; k <= highest; ++k) {
      m.SetField(FIELD_FILTER_BASE + k, LongToChars(countResults[static_cast<size_t>(k)]));
    }
  } else {
    m.SetField(FIELD_MESSAGE, "0024");
    m.SetField(2, LongToChars(resultTime) + LongToChars(resultDate));
    if (doLoadFrame) {
      uint8_t type = 0;
      uint8_t motion = 0;
      std::string data;
      m_players.element(e)->GetData(type, data, motion);
      m.SetField(19, std::move(data));
      m.SetField(4, std::string(1, static_cast<char>(type)));
    }
  }
  // Field 3 is otherwise unused in both results, so the code can be added to either one.
  markFailure(m, owner, resultCode);
  m_connections.SendData(owner, m.Serialize(0, -1), 0);
}

// A job ended by a read error is not a complete answer: the result carries
// the code in a field of its own, which clients that do not know it pass over.
void PlaybackSearches::markFailure(ParamMessage& m, int16_t i, int16_t resultCode) {
  // Other result codes add no field, so the client reads such a result as complete.
  if (resultCode != Rewindle::kResultFailed) return;
  m.SetField(FIELD_RESULT_CODE, IntegerToChars(resultCode));
  log(10, winsock(i) + " - search failed: a recording could not be read.");
}

}  // namespace varnel
