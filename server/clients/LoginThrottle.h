#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnel {

// Password failures by client address, to slow guessing from one address
// without locking a user out from the others. The first kFreeFailures
// failures are answered at once; after them every login from the address
// waits its turn, one turn at a time, kFirstDelayMs and then twice as long
// each failure up to kMaxDelayMs, so many connections guess no faster than
// one. A login whose turn would come later than kMaxWaitMs is refused
// without being checked. An address forgets its failures after a quiet
// kQuietMs; the table keeps at most kMaxAddresses addresses (the quietest
// go first). IPv6 addresses count by their /64 network.
class LoginThrottle {
 public:
  static constexpr int32_t kFreeFailures = 5;
  static constexpr int64_t kFirstDelayMs = 250;
  static constexpr int64_t kMaxDelayMs = 4000;
  static constexpr int64_t kMaxWaitMs = 8000;
  static constexpr int64_t kQuietMs = 60'000;
  static constexpr int64_t kLogIntervalMs = 60'000;
  static constexpr size_t kMaxAddresses = 4096;

  // What a login from an address is to do.
  struct Turn {
    bool refuseNow = false;  // without checking: the queue is too long
    int64_t waitMs = 0;      // before it is checked
  };

  // Lines for the log: (address, refusals since its last line).
  std::function<void(const std::string& address, int64_t refusals)> onRefusalCount;

  // The address's place for a login asked at nowMs; takes the turn.
  Turn login(const std::string& address, int64_t nowMs);
  // A refused login (a failure or a refusal without a check) at nowMs.
  void refused(const std::string& address, int64_t nowMs, bool failedProof);
  // Counts whose line is due go out and quiet addresses are forgotten;
  // true while some count still waits for its line.
  bool tick(int64_t nowMs);

  size_t addresses() const { return m_table.size(); }
  // The key an address counts under.
  static std::string keyOf(std::string_view address);

 private:
  struct Entry {
    int32_t failures = 0;
    int64_t lastFailure = 0;
    int64_t nextTurn = 0;  // when the last turn given ends
    int64_t refusedSinceLog = 0;
    int64_t lastLog = INT64_MIN;
  };
  Entry* find(const std::string& key, int64_t nowMs);
  Entry& make(const std::string& key, int64_t nowMs);
  void forget(std::unordered_map<std::string, Entry>::iterator it);
  static int64_t delayAfter(int32_t failures);

  std::unordered_map<std::string, Entry> m_table;
};

}  // namespace varnel
