#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/parammessage/ParamMessage.h"
#include "platform/Clock.h"
#include "rewindle/Rewindle.h"

namespace varnel {

class ClientConnections;
class FileCodeResolver;
class FlowrecPool;
class RecordingIndexTable;
struct ServerProcess;

// A group of playback tracks that one "0005" opened; its owner connection
// drives them.
struct PlayerRecord {
  bool InUse = false;
  // Rewindle element indices; entry 0 is never used.
  std::vector<int16_t> Tracks = std::vector<int16_t>(1, 0);
  int16_t Owner = -1;
  int32_t RequestDate = 0;
  int32_t RequestTime = 0;
};

// The player table and the control array of playback engines (element 0
// exists and is never used), and the "0005" request that opens a player
// with its tracks.
//
// Elements are held each in its own allocation and never destroyed while
// the server runs, so an element outlives any handler that lets events run
// even when the array grows meanwhile. Each element carries a generation
// that moves whenever it is taken or released: a handler that let events
// run compares it to tell that its track ended or went to another player.
class Players {
 public:
  // Track ids travel as Int16 (10000 + element index).
  static constexpr int32_t kMaxElements = 32767 - 10000;
  // A player's reply names at most this many tracks without overlapping
  // fields; a connection owns one player, so this bounds its tracks too: a
  // request for more is refused.
  static constexpr int32_t kMaxTracks = 100;
  static constexpr int16_t kTrackIdBase = 10000;

  Players(const ServerProcess& process, ClientConnections& connections, FlowrecPool& flowrec,
          RecordingIndexTable& fSrcDB, const FileCodeResolver& fileCodes,
          std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  ~Players();
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;

  // The clock that new elements run on (tests inject a manual one).
  void setClock(std::shared_ptr<const platform::Clock> clock) { m_clock = std::move(clock); }
  // Called once for each element created, before it is used.
  std::function<void(int32_t e, Rewindle& element)> onElementCreated;

  // --- players ---
  // The table holds entry 0 only.
  void reset();
  int32_t upperBound() const { return static_cast<int32_t>(m_players.size()) - 1; }
  // Null outside 1..upperBound.
  PlayerRecord* player(int32_t p);
  const PlayerRecord* player(int32_t p) const;
  int16_t AllocPlayer();
  int16_t FindPlayerByEngine(int32_t e) const;
  void ClosePlayer(int32_t p);
  // Live players (for the checks that nothing outlives its owner).
  int32_t livePlayers() const;

  // --- elements ---
  int32_t rewindleUpperBound() const { return static_cast<int32_t>(m_rewindle.size()) - 1; }
  // Null for element 0 and outside the array.
  Rewindle* element(int32_t e) const;
  uint64_t generation(int32_t e) const;
  int16_t AllocRewindle();
  bool IsRewindleBusy(int32_t e) const;
  void KillRewindle(int32_t e);
  // At shut-down: every element from 1 up is released.
  void releaseEngines();
  // Busy elements (for the checks).
  int32_t busyElements() const;

  // --- requests ---
  // "0005" -> "0006".
  void ProcessCreateTracks(int16_t index, ParamMessage& message);
  // The player that connection index owns, when it is live; else -1.
  int16_t ownedPlayer(int16_t index) const;

 private:
  struct Element {
    std::unique_ptr<Rewindle> control;
    uint64_t generation = 0;
    // The fSrcDB entry opened for a file track (closed with the track); 0 for a source track.
    int32_t fileDB = 0;
  };
  // Takes an element for a track: initialised under its name; -1 when the
  // array is full.
  int16_t takeElement(const std::string& name);
  void log(uint8_t level, const std::string& text) const;

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  FlowrecPool& m_flowrec;
  RecordingIndexTable& fSrcDB;
  const FileCodeResolver& m_fileCodes;
  std::shared_ptr<const platform::Clock> m_clock;
  std::vector<PlayerRecord> m_players;
  std::vector<Element> m_rewindle;
};

}  // namespace varnel
