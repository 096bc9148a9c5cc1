/*
 * Keeps two tables, the players that connections own and the playback elements that serve as their
 * tracks, and builds both sides of that link when a client asks for tracks. ProcessCreateTracks
 * reserves a player, takes an element per source or file, connects it to a recording index and
 * reports the list to the client. ClosePlayer undoes this through KillRewindle for each track.
 * Entries are reused rather than removed, so code that lets events run compares generation numbers
 * before it trusts an old index again.
 */
#include "server/playback/Players.h"

#include <sys/stat.h>

#include "common/ByteStrings.h"
#include "common/Rights.h"
#include "components/recordformat/RecordingFileNames.h"
#include "platform/EventLoop.h"
#include "server/clients/ClientConnections.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "server/storage/FileCode.h"

namespace varnel {
namespace {

constexpr int32_t FIELD_SOURCES = 2;
constexpr int32_t FIELD_FILES = 3;
constexpr int32_t FIELD_TRACK_COUNT = 5;
// Track t has its item in field 99 + t and its record in field 199 + t. Item 101 would land in
// field 200, on the first record, so kMaxTracks must not exceed 100.
constexpr int32_t FIELD_ITEM_BASE = 99;
constexpr int32_t FIELD_RECORD_BASE = 199;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

// Symbolic links are followed; a missing path, a directory or a failed stat gives false.
bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Both tables start with a placeholder in slot 0, so real entries begin at 1 and an index of 0 can
// mean "none".
Players::Players(const ServerProcess& process, ClientConnections& connections, FlowrecPool& flowrec,
                 RecordingIndexTable& srcDB, const FileCodeResolver& fileCodes,
                 std::shared_ptr<const platform::Clock> clock)
    : m_process(process),
      m_connections(connections),
      m_flowrec(flowrec),
      fSrcDB(srcDB),
      m_fileCodes(fileCodes),
      m_clock(std::move(clock)),
      m_players(1),
      m_rewindle(1) {}

Players::~Players() = default;

void Players::log(uint8_t level, const std::string& text) const { m_process.WriteLog(level, text); }

// --- players ---

void Players::reset() { m_players.assign(1, PlayerRecord{}); }

// Gives nullptr for 0, for negative numbers and beyond the table's end. A record that is free is
// still returned, so callers test InUse where it matters.
PlayerRecord* Players::player(int32_t p) {
  return p >= 1 && p <= upperBound() ? &m_players[static_cast<size_t>(p)] : nullptr;
}

const PlayerRecord* Players::player(int32_t p) const {
  return p >= 1 && p <= upperBound() ? &m_players[static_cast<size_t>(p)] : nullptr;
}

// Returns the first free entry, else a new one, but does not mark it. The caller must set InUse
// before anything else can ask, or the same entry would be handed out twice.
int16_t Players::AllocPlayer() {
  for (int32_t p = 1; p <= upperBound(); ++p) {
    PlayerRecord& r = m_players[static_cast<size_t>(p)];
    if (!r.InUse) {
      r.Tracks.assign(1, 0);
      return static_cast<int16_t>(p);
    }
  }
  // Player numbers travel as int16_t, so the table stops growing at 32767.
  if (upperBound() >= INT16_MAX) return -1;
  m_players.emplace_back();
  return static_cast<int16_t>(upperBound());
}

// Looks at players in use only, so a track list left in a closed entry is ignored. The answer for
// an unknown element is -1, which callers must not compare with another "none".
int16_t Players::FindPlayerByEngine(int32_t e) const {
  for (int32_t p = 1; p <= upperBound(); ++p) {
    const PlayerRecord& r = m_players[static_cast<size_t>(p)];
    if (!r.InUse) continue;
    for (size_t t = 1; t < r.Tracks.size(); ++t) {
      if (r.Tracks[t] == e) return static_cast<int16_t>(p);
    }
  }
  return -1;
}

void Players::ClosePlayer(int32_t p) {
  PlayerRecord* r = player(p);
  if (r == nullptr || !r->InUse) return;
  log(5, "ClosePlayer(" + std::to_string(p) + ").");
  // Cleared before the tracks are released: a nested call for the same player then returns at the
  // test above, and FindPlayerByEngine no longer reports these elements.
  r->InUse = false;
  // KillRewindle closes subscriber connections only; none of them owns a
  // player, so the table is not touched meanwhile. The list is copied all
  // the same: the record is read again afterwards.
  const std::vector<int16_t> tracks = r->Tracks;
  for (size_t t = 1; t < tracks.size(); ++t) KillRewindle(tracks[t]);
  PlayerRecord& after = m_players[static_cast<size_t>(p)];
  after.Owner = -1;
  after.Tracks.assign(1, 0);
}

int32_t Players::livePlayers() const {
  int32_t n = 0;
  for (int32_t p = 1; p <= upperBound(); ++p) n += m_players[static_cast<size_t>(p)].InUse ? 1 : 0;
  return n;
}

// Checks the link from both ends: the connection must name the player and the player must name the
// connection. If connection 4 names player 2 but that entry's Owner is now 7, the result is -1.
int16_t Players::ownedPlayer(int16_t index) const {
  if (!m_connections.valid(index)) return -1;
  const ClientConnection& c = m_connections.record(index);
  if (c.ConnectionType != MODE_PLAYER_OWNER) return -1;
  const PlayerRecord* r = player(c.EngineIndex);
  return r != nullptr && r->InUse && r->Owner == index ? c.EngineIndex : static_cast<int16_t>(-1);
}

// --- elements ---

Rewindle* Players::element(int32_t e) const {
  if (e < 1 || e > rewindleUpperBound()) return nullptr;
  return m_rewindle[static_cast<size_t>(e)].control.get();
}

// The number changes when an element is taken, killed or released. Holding on to a copy and
// comparing it later shows whether the index still means the same track.
uint64_t Players::generation(int32_t e) const {
  if (e < 1 || e > rewindleUpperBound()) return 0;
  return m_rewindle[static_cast<size_t>(e)].generation;
}

// Reuses the first free element before growing the table, and returns -1 once kMaxElements are
// busy. The element returned is still free until takeElement initializes it.
int16_t Players::AllocRewindle() {
  for (int32_t e = 1; e <= rewindleUpperBound(); ++e) {
    if (m_rewindle[static_cast<size_t>(e)].control->IsFree()) return static_cast<int16_t>(e);
  }
  if (rewindleUpperBound() >= kMaxElements) return -1;
  const auto e = static_cast<int32_t>(m_rewindle.size());
  Element element;
  element.control = std::make_unique<Rewindle>(m_clock);
  m_rewindle.push_back(std::move(element));
  // Called after the element is in the table, so the handler can already look it up by e. It runs
  // once per element created, not each time one is reused.
  if (onElementCreated) onElementCreated(e, *m_rewindle.back().control);
  return static_cast<int16_t>(e);
}

bool Players::IsRewindleBusy(int32_t e) const {
  const Rewindle* r = element(e);
  return r != nullptr && !r->IsFree();
}

int32_t Players::busyElements() const {
  int32_t n = 0;
  for (int32_t e = 1; e <= rewindleUpperBound(); ++e) n += IsRewindleBusy(e) ? 1 : 0;
  return n;
}

// Closes the track's subscribers first, then retires the element, then lets go of its file index.
void Players::KillRewindle(int32_t e) {
  if (e < 0 || e > rewindleUpperBound()) return;
  log(5, "KillRewindle(" + std::to_string(e) + ").");
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) {
    const ClientConnection& c = m_connections.record(i);
    if (c.ConnectionType == MODE_PLAYBACK_TRACK && c.EngineIndex == e) m_connections.CloseConnection(i);
  }
  // Slot 0 has no element behind it, so for 0 the work ends with closing the connections.
  if (e == 0) return;
  Element& slot = m_rewindle[static_cast<size_t>(e)];
  // Raised before the release, so a request that compares its saved number already sees the track
  // as gone.
  ++slot.generation;
  slot.control->ReleaseNGN();
  // The file's index goes with its track, not when another track reuses it.
  if (slot.fileDB > 0) {
    if (const auto db = fSrcDB.entry(slot.fileDB); db && db->IsFree()) db->Close();
    slot.fileDB = 0;
  }
}

// Releases the engines alone: connections, players and file indexes are left as they are, unlike
// in KillRewindle.
void Players::releaseEngines() {
  for (int32_t e = 1; e <= rewindleUpperBound(); ++e) {
    Element& slot = m_rewindle[static_cast<size_t>(e)];
    ++slot.generation;
    slot.control->ReleaseNGN();
  }
}

int16_t Players::takeElement(const std::string& name) {
  const int16_t e = AllocRewindle();
  if (e < 1) return -1;
  Element& slot = m_rewindle[static_cast<size_t>(e)];
  // Raised on taking as well as on killing, so a number saved during an earlier use of the slot
  // cannot match the new one.
  ++slot.generation;
  slot.control->InitEngine(e, name);
  return e;
}

// --- "0005" ---

void Players::ProcessCreateTracks(int16_t i, ParamMessage& m) {
  {
    ClientConnection& c = m_connections.record(i);
    if (c.SessionState < SESSION_LOGGED_IN) {
      log(10, winsock(i) + " - ProcessCreateTracks at invalid state = " + std::to_string(c.SessionState));
      m_connections.CloseConnection(i);
      return;
    }
    if (!HasFlag(c.Rights, kRightPlayback)) {
      log(10, winsock(i) + " - ProcessCreateTracks has no playback rights");
      m_connections.CloseConnection(i);
      return;
    }
  }
  log(4, winsock(i) + " - ProcessCreateTracks.");
  // If field 2 reads as "-", its odd length of 1 makes the request fail below. For field 3 the
  // same "-" means that no files are wanted.
  const std::string sources = m.GetField(FIELD_SOURCES, "-");
  const std::string files = m.GetField(FIELD_FILES, "-");
  const uint32_t generation = m_connections.record(i).Generation;
  if (m_connections.record(i).ConnectionType == MODE_PLAYER_OWNER) {
    // A new request replaces the owner's earlier player. This happens before the lists are
    // checked, so a request refused later has already given up its old tracks.
    ClosePlayer(m_connections.record(i).EngineIndex);
    // It names no player now: a refusal below, or a close while events
    // run, must not reach an entry that another request was handed meanwhile.
    m_connections.record(i).EngineIndex = 0;
  }
  // Events may close this connection or give its slot to another client, hence the test that
  // follows and the generation saved above.
  platform::DoEvents();
  if (!m_connections.valid(i) || m_connections.record(i).Generation != generation) return;

  // Each source takes two characters: six mean three sources, and five are refused.
  if (sources.size() % 2 != 0) {
    log(10, winsock(i) + " - Invalid NGNID List:" + ClientConnections::clientText(sources));
    m_connections.CloseConnection(i);
    return;
  }
  const int16_t p = AllocPlayer();
  if (p < 1) {
    log(10, winsock(i) + " - ProcessCreateTracks: no free player");
    m_connections.CloseConnection(i);
    return;
  }
  {
    PlayerRecord& r = m_players[static_cast<size_t>(p)];
    // Marked at once, because AllocPlayer reserves nothing by itself.
    r.InUse = true;
    r.Owner = i;
  }
  ParamMessage track;
  std::vector<std::string> items;
  std::vector<std::string> records;
  int32_t skipped = 0;
  bool tooMany = false;
  // Adds one element to the player and to both reply lists, which keeps them in step. Kind 1 is a
  // source, with its number in field 2; kind 2 is a file, with its code there and its time in
  // field 5.
  const auto addTrack = [&](int16_t e, uint8_t kind, const std::string& field2, const double* fileTime) {
    PlayerRecord& r = m_players[static_cast<size_t>(p)];
    r.Tracks.push_back(e);
    const std::string name = m_rewindle[static_cast<size_t>(e)].control->GetNGNName();
    items.push_back(IntegerToChars(static_cast<int16_t>(kTrackIdBase + e)) + name);
    track.Clear();
    track.SetField(1, std::string(1, static_cast<char>(kind)));
    track.SetField(2, field2);
    track.SetField(3, IntegerToChars(static_cast<int16_t>(kTrackIdBase + e)));
    track.SetField(4, name);
    if (fileTime != nullptr) track.SetField(5, DoubleToChars(*fileTime));
    records.push_back(track.SerializeBody());
  };
  const auto full = [&] { return static_cast<int32_t>(items.size()) >= kMaxTracks; };

  for (size_t k = 0; k + 1 < sources.size(); k += 2) {
    const int16_t s = CharsToInteger(std::string_view(sources).substr(k, 2));
    const int32_t d = fSrcDB.FindSrcDB(s);
    // An unknown source is passed over without an error, so the reply can hold fewer tracks than
    // were asked for; field 2 of each record tells which ones they are.
    if (d < 1 || d > fSrcDB.sourceCount()) continue;
    const Flowrec* engine = m_flowrec.element(d);
    const auto db = fSrcDB.entry(d);
    if (engine == nullptr || !db) continue;
    // Tested after the lookup and before an element is taken: unknown sources do not count toward
    // the limit, and nothing has to be given back for the track that broke it.
    if (full()) {
      tooMany = true;
      break;
    }
    const auto t = static_cast<int32_t>(items.size()) + 1;
    const int16_t e =
        takeElement("Player" + std::to_string(p) + ".NGN(" + std::to_string(t) + ") - " + engine->SourceName());
    if (e < 1) {
      ++skipped;
      continue;
    }
    m_rewindle[static_cast<size_t>(e)].control->Connect(db);
    log(5, "Creating Player Engine : Index=" + std::to_string(e));
    addTrack(e, 1, IntegerToChars(s), nullptr);
  }

  size_t pos = 0;  // 0-based
  while (!tooMany && files != "-" && pos < files.size()) {
    // Each file code follows a two-character length. For a code of 5 characters, the length is at
    // 0 and 1, the code at 2 to 6, and the next length starts at 7. A cut-off length reads as 0.
    const int16_t length = pos + 2 <= files.size() ? CharsToInteger(std::string_view(files).substr(pos, 2)) : 0;
    pos += 2;
    // Skips just the length when it does not fit the remaining text. pos has already moved by 2,
    // so the loop still comes to an end.
    if (length < 1 || pos + static_cast<size_t>(length) > files.size()) continue;
    const std::string code = files.substr(pos, static_cast<size_t>(length));
    pos += static_cast<size_t>(length);
    const std::string path = m_fileCodes.ResolveFileCode(code);
    if (path.empty() || !regularFile(RecordingFileNames::path(path, RecordingFileNames::kSegments))) continue;
    if (full()) {
      tooMany = true;
      break;
    }
    const auto t = static_cast<int32_t>(items.size()) + 1;
    const int16_t e = takeElement("Player" + std::to_string(p) + ".NGN(" + std::to_string(t) + ")");
    if (e < 1) {
      ++skipped;
      continue;
    }
    const int32_t d = fSrcDB.AllocSrcDB();
    const auto db = fSrcDB.entry(d);
    db->Open(static_cast<int16_t>(kTrackIdBase + e), path, -1, 0);
    // Remembered so that KillRewindle can close this index along with its track.
    m_rewindle[static_cast<size_t>(e)].fileDB = d;
    m_rewindle[static_cast<size_t>(e)].control->Connect(db);
    log(5, "Creating Player Engine : Index=" + std::to_string(e));
    const double fileTime = db->GetFileTime(1);
    addTrack(e, 2, code, &fileTime);
  }
  if (tooMany) {
    // Refused whole: the tracks taken so far go back with the player.
    log(10, winsock(i) + " - ProcessCreateTracks: more than " + std::to_string(kMaxTracks) + " tracks");
    // The connection does not name player p until the end of this method, so the player is closed
    // by its own call before the connection is.
    ClosePlayer(p);
    m_connections.CloseConnection(i);
    return;
  }
  if (skipped > 0) {
    log(10, winsock(i) + " - ProcessCreateTracks: " + std::to_string(skipped) + " tracks skipped, no free element");
  }

  // The request message is reused for the reply; both lists were copied out of it earlier.
  m.Clear();
  m.SetField(FIELD_MESSAGE, "0006");
  for (size_t t = 1; t <= items.size(); ++t) {
    m.SetField(FIELD_ITEM_BASE + static_cast<int32_t>(t), std::move(items[t - 1]));
    m.SetField(FIELD_RECORD_BASE + static_cast<int32_t>(t), std::move(records[t - 1]));
  }
  // Moving the strings out leaves the vector's size unchanged, so the count is still right. It may
  // be 0: the player is then kept and reported without tracks.
  m.SetField(FIELD_TRACK_COUNT, IntegerToChars(static_cast<int16_t>(items.size())));
  const std::string text = m.Serialize(0, -1);
  log(1, "Sending track info.");
  ClientConnection& c = m_connections.record(i);
  // The connection becomes the owner only once the track list is complete. Together with Owner set
  // above, this makes ownedPlayer accept it for later requests.
  c.ConnectionType = MODE_PLAYER_OWNER;
  c.EngineIndex = p;
  m_connections.SendData(i, text, 0);
}

}  // namespace varnel
