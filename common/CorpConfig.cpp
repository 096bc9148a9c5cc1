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
    : config_(config), enabled_(config.CorpViews.size() + 1, false), position_(config.CorpViews.size() + 1, 0) {
  if (const CorpUser* u = config.user(user)) {
    for (const int16_t v : u->Views) {
      if (v >= 1 && static_cast<std::size_t>(v) < enabled_.size()) enabled_[static_cast<std::size_t>(v)] = true;
    }
  }
  for (std::size_t v = 1; v < enabled_.size(); ++v) position_[v] = position_[v - 1] + (enabled_[v] ? 1 : 0);
}

bool CorpUserViewMap::enabled(int view) const {
  return view >= 1 && static_cast<std::size_t>(view) < enabled_.size() && enabled_[static_cast<std::size_t>(view)];
}

int16_t CorpUserViewMap::mapParent(int16_t view) const {
  const CorpView* v = config_.view(view);
  // Each step moves to another view; more steps than views means a cycle.
  for (std::size_t steps = 0; v != nullptr && steps <= config_.CorpViews.size(); ++steps) {
    const int16_t parent = v->ParentIndex;
    if (parent <= 0) return 0;
    if (enabled(parent)) return static_cast<int16_t>(position_[static_cast<std::size_t>(parent)]);
    v = config_.view(parent);
  }
  return 0;
}

}  // namespace varnel
