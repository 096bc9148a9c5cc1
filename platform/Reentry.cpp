#include "platform/Reentry.h"

#include <utility>
#include <vector>

#include "platform/EventLoop.h"

namespace varnel::platform::reentry {
namespace {

// Everything here is touched only on the thread whose loop runs it.
struct State {
  int depth = 0;
  int holds = 0;
  std::vector<std::function<void()>> waiters;
};

State& state() {
  thread_local State s;
  return s;
}

// The gate may have opened: waiters run from the loop.
void gateMayHaveOpened() {
  State& s = state();
  if (s.waiters.empty() || !clientsMayRun()) return;
  std::vector<std::function<void()>> list;
  list.swap(s.waiters);
  for (auto& fn : list) postEvent(std::move(fn));
}

}  // namespace

bool clientsMayRun() {
  const State& s = state();
  return s.holds == 0 && s.depth < kClientDepthLimit;
}

int clientDepth() { return state().depth; }

void whenClientsMayRun(std::function<void()> fn) {
  if (clientsMayRun()) {
    postEvent(std::move(fn));
    return;
  }
  state().waiters.push_back(std::move(fn));
}

ClientHandlerScope::ClientHandlerScope() { ++state().depth; }

ClientHandlerScope::~ClientHandlerScope() {
  --state().depth;
  gateMayHaveOpened();
}

ClientHold::ClientHold() { ++state().holds; }

ClientHold::~ClientHold() {
  --state().holds;
  gateMayHaveOpened();
}

}  // namespace varnel::platform::reentry
