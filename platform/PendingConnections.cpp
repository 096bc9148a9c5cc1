/*
 * Registers each pending connection by id for as long as its object lives, and closes the
 * descriptor if nobody took it.
 */
#include "platform/PendingConnections.h"

#include <unistd.h>

#include <climits>

#include "platform/ListenerWakeups.h"

namespace varnel::platform::detail {

std::unordered_map<int32_t, PendingConnection*>& pendingConnections() {
  static std::unordered_map<int32_t, PendingConnection*> table;
  return table;
}

int32_t nextRequestId() {
  static int32_t last = 0;
  do {
    // After INT32_MAX the count restarts at 1, so ids stay positive and 0 is never given out.
    last = last == INT32_MAX ? 1 : last + 1;
  } while (pendingConnections().contains(last));
  return last;
}

PendingConnection::PendingConnection(int32_t requestId, int descriptor) : id(requestId), fd(descriptor) {
  pendingConnections()[id] = this;
}

PendingConnection::~PendingConnection() {
  auto& table = pendingConnections();
  // A later object with the same id may have replaced the entry; that one stays.
  if (auto it = table.find(id); it != table.end() && it->second == this) table.erase(it);
  if (fd >= 0) {
    ::close(fd);
    descriptorFreed();
  }
}

}  // namespace varnel::platform::detail
