#include "common/CorpConfig.h"

#include <algorithm>

namespace varnel {

void CorpConfig::InitCorpConfig() {
  CorpServers.clear();
  CorpSources.clear();
  CorpViews.clear();
  CorpUsers.clear();
}

bool CorpConfig::IsViewEnabledForUser(int16_t user, int16_t view) const {
  const CorpUser* u = this->user(user);
  return u != nullptr && std::find(u->Views.begin(), u->Views.end(), view) != u->Views.end();
}

int16_t CorpConfig::MapViewParentForUser(int16_t user, int16_t view) const {
  return CorpUserViewMap(*this, user).mapParent(view);
}

CorpUserViewMap::CorpUserViewMap(const CorpConfig& config, int16_t user)
    : enabled_(config.CorpViews.size() + 1, false), mappedParent_(config.CorpViews.size() + 1, 0) {
  const std::size_t count = config.CorpViews.size();
  if (const CorpUser* u = config.user(user)) {
    for (const int16_t v : u->Views) {
      if (v >= 1 && static_cast<std::size_t>(v) <= count) enabled_[static_cast<std::size_t>(v)] = true;
    }
  }
  // position[v]: how many of the views 1..v the user has enabled.
  std::vector<int32_t> position(count + 1, 0);
  for (std::size_t v = 1; v <= count; ++v) position[v] = position[v - 1] + (enabled_[v] ? 1 : 0);

  // Every view not yet mapped starts a walk up its parent links. The walk
  // ends at a parent that is enabled, names no view or is already mapped;
  // meeting a view of the walk itself again is a cycle without an enabled
  // view, which maps to 0. Every view passed on the way takes the same
  // answer, as its own walk would go the same way, so each view is walked once.
  enum class State : uint8_t { Open, OnWalk, Done };
  std::vector<State> state(count + 1, State::Open);
  std::vector<std::size_t> walk;
  for (std::size_t start = 1; start <= count; ++start) {
    if (state[start] == State::Done) continue;
    walk.clear();
    int16_t answer = 0;
    std::size_t v = start;
    while (true) {
      walk.push_back(v);
      state[v] = State::OnWalk;
      const int16_t parent = config.CorpViews[v - 1].ParentIndex;
      if (parent <= 0 || static_cast<std::size_t>(parent) > count) break;
      const auto p = static_cast<std::size_t>(parent);
      if (enabled_[p]) {
        answer = static_cast<int16_t>(position[p]);
        break;
      }
      if (state[p] == State::Done) {
        answer = mappedParent_[p];
        break;
      }
      if (state[p] == State::OnWalk) break;
      v = p;
    }
    for (const std::size_t w : walk) {
      mappedParent_[w] = answer;
      state[w] = State::Done;
    }
  }
}

bool CorpUserViewMap::enabled(int view) const {
  return view >= 1 && static_cast<std::size_t>(view) < enabled_.size() && enabled_[static_cast<std::size_t>(view)];
}

int16_t CorpUserViewMap::mapParent(int16_t view) const {
  return view >= 1 && static_cast<std::size_t>(view) < mappedParent_.size()
             ? mappedParent_[static_cast<std::size_t>(view)]
             : 0;
}

}  // namespace varnel
