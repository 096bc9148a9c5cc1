#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rewindle/Rewindle.h"

namespace varnel {

// A group of playback tracks that one client request opened.
// Placeholder: tracks and their owner come with the playback handling.
struct Player {
  bool InUse = false;
};

// Players and the control array of playback engines (element 0 never used).
// Placeholder: opening players and tracks comes with the playback handling.
class Players {
 public:
  Players() : m_players(1) { m_rewindle.resize(1); }

  // Players holds entry 0 only.
  void reset() { m_players.assign(1, Player{}); }
  int32_t upperBound() const { return static_cast<int32_t>(m_players.size()) - 1; }
  void ClosePlayer(int32_t index) {
    if (index >= 1 && index <= upperBound()) m_players[static_cast<size_t>(index)] = Player{};
  }
  // Releases every playback element from 1 up.
  void releaseEngines() {
    for (size_t i = 1; i < m_rewindle.size(); ++i) m_rewindle[i]->ReleaseNGN();
  }

 private:
  std::vector<Player> m_players;
  std::vector<std::unique_ptr<Rewindle>> m_rewindle;
};

}  // namespace varnel
