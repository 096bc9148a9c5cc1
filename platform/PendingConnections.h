#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace varnel::platform::detail {

// A connection a listener has taken from the system but no socket has
// accepted yet. The ConnectionRequest event owns it; Accept on any socket
// object finds it by its id while that event runs. Ids are process-wide
// because Accept names the connection by id alone.
struct PendingConnection {
  PendingConnection(int32_t requestId, int descriptor);
  ~PendingConnection();
  PendingConnection(const PendingConnection&) = delete;
  PendingConnection& operator=(const PendingConnection&) = delete;

  // Hands the descriptor over; the pending entry no longer owns it.
  int take() { return std::exchange(fd, -1); }

  int32_t id;
  int fd;  // owned until taken
};

// Only touched on the event loop's thread.
std::unordered_map<int32_t, PendingConnection*>& pendingConnections();

// An id no pending connection holds.
int32_t nextRequestId();

}  // namespace varnel::platform::detail
