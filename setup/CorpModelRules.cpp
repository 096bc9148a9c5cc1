/*
 * Changes and queries a configuration whose records refer to each other by number, so that a
 * change to one list does not leave the numbers in another pointing at the wrong record. Each
 * deletion first refuses a record that is still in use, then erases it and lowers the higher
 * numbers that refer to the same list. The view functions also cope with parent links that loop,
 * either by bounding their steps or by marking the views already walked. Nothing is kept between
 * calls: the configuration passed in is the whole state.
 */
#include "setup/CorpModelRules.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace varnel::corpsetup {
namespace {

// The lower bound matters for 0, the value for "no record", which would otherwise pass and index
// element -1. With three records 1 to 3 pass, 0 and 4 fail.
template <typename T>
bool inList(const std::vector<T>& list, int n) {
  return n >= 1 && static_cast<std::size_t>(n) <= list.size();
}

const char* const kMonitorNames[] = {"Monitor 1", "Monitor 2", "Monitor 3"};

}  // namespace

bool ViewChainContains(const CorpConfig& config, int16_t view, int16_t target) {
  // A chain without a loop passes each view at most once; more steps than
  // there are views mean the links loop.
  int v = view;
  // The bound allows one step more than there are views, so a full chain can still run off its
  // end: with three views linked 3, 2, 1, 0 the fourth step sees 0 and answers false.
  for (std::size_t steps = 0; steps <= config.CorpViews.size(); ++steps) {
    if (!inList(config.CorpViews, v)) return false;
    if (v == target) return true;
    v = config.CorpViews[static_cast<std::size_t>(v) - 1].ParentIndex;
  }
  return false;
}

bool ServerHasSources(const CorpConfig& config, int16_t server) {
  return std::any_of(config.CorpSources.begin(), config.CorpSources.end(),
                     [&](const CorpSource& s) { return s.ServerIndex == server; });
}

bool SourceHasMonitors(const CorpConfig& config, int16_t source) {
  return std::any_of(config.CorpViews.begin(), config.CorpViews.end(), [&](const CorpView& v) {
    return std::any_of(v.Monitors.begin(), v.Monitors.end(),
                       [&](const CorpMonitor& m) { return m.SourceIndex == source; });
  });
}

bool ViewHasUsers(const CorpConfig& config, int16_t view) {
  return std::any_of(config.CorpUsers.begin(), config.CorpUsers.end(), [&](const CorpUser& u) {
    return std::find(u.Views.begin(), u.Views.end(), view) != u.Views.end();
  });
}

void SetViewType(CorpConfig& config, int16_t view, int16_t type) {
  // The type is checked here because it indexes kMonitorCount below.
  if (!inList(config.CorpViews, view) || type < 0 || type >= 4) return;
  CorpView& v = config.CorpViews[static_cast<std::size_t>(view) - 1];
  if (v.ViewType == type) return;
  v.ViewType = type;
  static constexpr std::size_t kMonitorCount[] = {0, 2, 1, 3};
  const std::size_t count = kMonitorCount[type];
  // Shrinking drops monitors from the end: going from type 1 to type 2 keeps the first of two
  // monitors with its SourceIndex.
  v.Monitors.resize(count);  // added monitors start with every field zero
  for (std::size_t i = 0; i < count; ++i) {
    v.Monitors[i].PlayerID = 1;
    v.Monitors[i].Name = kMonitorNames[i];
  }
}

bool DeleteServer(CorpConfig& config, int16_t server) {
  if (ServerHasSources(config, server) || !inList(config.CorpServers, server)) return false;
  config.CorpServers.erase(config.CorpServers.begin() + (server - 1));
  // No source holds the deleted number itself, since the check above refused that case. After
  // deleting server 2 of 3, a source on server 3 must say 2, and one on server 1 stays. A number
  // past the end is lowered too and still names nothing: 4 of 3 becomes 3 of 2.
  for (CorpSource& s : config.CorpSources) {
    if (s.ServerIndex > server) --s.ServerIndex;
  }
  return true;
}

bool DeleteSource(CorpConfig& config, int16_t source) {
  if (SourceHasMonitors(config, source) || !inList(config.CorpSources, source)) return false;
  config.CorpSources.erase(config.CorpSources.begin() + (source - 1));
  for (CorpView& v : config.CorpViews) {
    for (CorpMonitor& m : v.Monitors) {
      if (m.SourceIndex > source) --m.SourceIndex;
    }
  }
  return true;
}

bool DeleteView(CorpConfig& config, int16_t view) {
  if (ViewHasUsers(config, view) || !inList(config.CorpViews, view)) return false;
  // Taken as a copy, because the loop below also rewrites the ParentIndex of the view being
  // deleted.
  const int16_t parent = config.CorpViews[static_cast<std::size_t>(view) - 1].ParentIndex;
  // Renumbered once, before anything moves, so the children name afterwards
  // the view that the parent named before. A parent that is the view itself
  // or names no view would hand the children a stranger: they go to the top.
  int16_t newParent = 0;
  if (parent != view && inList(config.CorpViews, parent)) {
    // Deleting view 2 under parent 5 gives its children parent 4, the number view 5 has after the
    // erase.
    newParent = parent > view ? static_cast<int16_t>(parent - 1) : parent;
  }
  for (std::size_t i = 0; i < config.CorpViews.size(); ++i) {
    int16_t& p = config.CorpViews[i].ParentIndex;
    if (p == view) {
      // Compares in the numbering after the erase. If view 2 is deleted while views 2 and 4 are
      // each other's parent, newParent is 3 and view 4 becomes 3 as well, so it goes to the top
      // instead of under itself.
      const auto ownNumber = static_cast<int16_t>(i + 1 > static_cast<std::size_t>(view) ? i : i + 1);
      p = newParent == ownNumber ? int16_t{0} : newParent;
    } else if (p > view) {
      --p;
    }
  }
  // Erased after the loop, which relies on element i still being view i + 1.
  config.CorpViews.erase(config.CorpViews.begin() + (view - 1));
  for (CorpUser& u : config.CorpUsers) {
    for (int16_t& v : u.Views) {
      if (v > view) --v;
    }
  }
  return true;
}

void CopyServerRecord(const CorpServer& from, CorpServer& to) {
  to.Name = from.Name;
  to.Address = from.Address;
  to.Port = from.Port;
}

// ServerIndex is copied as a bare number, so it names whichever server has that number in the
// configuration holding the copy.
void CopySourceRecord(const CorpSource& from, CorpSource& to) {
  to.Name = from.Name;
  to.SrcID = from.SrcID;
  to.ServerIndex = from.ServerIndex;
}

void CopyViewRecord(const CorpView& from, CorpView& to) {
  to.Name = from.Name;
  to.ViewType = from.ViewType;
  to.ParentIndex = from.ParentIndex;
  to.Monitors = from.Monitors;
}

// Walks up from each view not yet visited and stops at the top, at a view settled by an earlier
// walk, or at a view of the same walk, which means a loop. For parents 1 to 2, 2 to 3 and 3 to 2,
// the walk from 1 marks 2 and 3 as looping; view 1 only leads into the loop and stays under 2.
std::vector<int16_t> ViewTreeParents(const CorpConfig& config) {
  const std::size_t count = config.CorpViews.size();
  std::vector<int16_t> parents(count + 1, 0);
  enum class State : uint8_t { Open, OnWalk, Done };
  std::vector<State> state(count + 1, State::Open);
  std::vector<bool> onLoop(count + 1, false);
  std::vector<std::size_t> walk;
  for (std::size_t start = 1; start <= count; ++start) {
    if (state[start] != State::Open) continue;
    walk.clear();
    std::size_t v = start;
    while (true) {
      walk.push_back(v);
      state[v] = State::OnWalk;
      const int16_t p = config.CorpViews[v - 1].ParentIndex;
      if (!inList(config.CorpViews, p)) break;
      const auto next = static_cast<std::size_t>(p);
      if (state[next] == State::OnWalk) {
        // The walk met itself: the views from next on form a loop.
        for (auto it = std::find(walk.begin(), walk.end(), next); it != walk.end(); ++it) onLoop[*it] = true;
        break;
      }
      if (state[next] == State::Done) break;
      v = next;
    }
    // Settling the whole walk keeps the work linear, as later walks stop here instead of climbing
    // the same chain again.
    for (const std::size_t w : walk) state[w] = State::Done;
  }
  for (std::size_t v = 1; v <= count; ++v) {
    const int16_t p = config.CorpViews[v - 1].ParentIndex;
    parents[v] = onLoop[v] || !inList(config.CorpViews, p) ? int16_t{0} : p;
  }
  return parents;
}

}  // namespace varnel::corpsetup
