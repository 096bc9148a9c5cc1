/*
 * Turns the login failures of each address into waiting times. login hands out a turn and moves
 * the address's nextTurn on, refused records the outcome and makes the entry, and tick reports due
 * counts and drops quiet entries. Times come in as nowMs, so all callers must use the same clock.
 */
#include "server/clients/LoginThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace varnel {

std::string LoginThrottle::keyOf(std::string_view address) {
  std::array<unsigned char, 16> bytes{};
  const std::string text(address);
  if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  // One host of IPv6 holds a whole /64: it counts as one address.
  char out[INET6_ADDRSTRLEN] = {};
  // Clearing the last eight bytes gives hosts that differ only there the same key.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  ::inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
  return std::string(out) + "/64";
}

int64_t LoginThrottle::delayAfter(int32_t failures) {
  if (failures < kFreeFailures) return 0;
  // 5 failures give 250 ms, 7 give 1000, and 9 or more the cap of 4000. The limit on doublings
  // keeps the shift in range.
  const int32_t doublings = std::min(failures - kFreeFailures, 16);
  return std::min(kFirstDelayMs << doublings, kMaxDelayMs);
}

void LoginThrottle::forget(std::unordered_map<std::string, Entry>::iterator it) {
  if (it->second.refusedSinceLog > 0 && onRefusalCount) onRefusalCount(it->first, it->second.refusedSinceLog);
  m_table.erase(it);
}

LoginThrottle::Entry* LoginThrottle::find(const std::string& key, int64_t nowMs) {
  const auto it = m_table.find(key);
  if (it == m_table.end()) return nullptr;
  // Quiet time alone is not enough: dropping an entry whose turn is still ahead would let the next
  // login jump the queue.
  if (nowMs - it->second.lastFailure >= kQuietMs && nowMs >= it->second.nextTurn) {
    forget(it);
    return nullptr;
  }
  return &it->second;
}

LoginThrottle::Entry& LoginThrottle::make(const std::string& key, int64_t nowMs) {
  if (m_table.size() >= kMaxAddresses) {
    for (auto it = m_table.begin(); it != m_table.end();) {
      const auto next = std::next(it);
      if (nowMs - it->second.lastFailure >= kQuietMs && nowMs >= it->second.nextTurn) forget(it);
      it = next;
    }
  }
  if (m_table.size() >= kMaxAddresses) {
    const auto quietest = std::min_element(m_table.begin(), m_table.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    forget(quietest);
  }
  return m_table[key];
}

LoginThrottle::Turn LoginThrottle::login(const std::string& address, int64_t nowMs) {
  Entry* e = find(keyOf(address), nowMs);
  if (e == nullptr) return {};
  const int64_t delay = delayAfter(e->failures);
  if (delay == 0) return {};
  // With 6 failures, two logins at the same moment wait 500 and 1000 ms. At 4000 ms each, a third
  // would wait 12000 and is refused, leaving nextTurn as it was.
  const int64_t at = std::max(nowMs, e->nextTurn) + delay;
  if (at - nowMs > kMaxWaitMs) return {true, 0};
  e->nextTurn = at;
  return {false, at - nowMs};
}

void LoginThrottle::refused(const std::string& address, int64_t nowMs, bool failedProof) {
  const std::string key = keyOf(address);
  Entry* found = find(key, nowMs);
  Entry& e = found != nullptr ? *found : make(key, nowMs);
  if (failedProof) {
    e.failures = std::min(e.failures + 1, kFreeFailures + 64);
    e.lastFailure = nowMs;
  }
  ++e.refusedSinceLog;
  // INT64_MIN marks an address not yet logged; it is tested first because subtracting it would
  // overflow.
  if (e.lastLog == INT64_MIN || nowMs - e.lastLog >= kLogIntervalMs) {
    if (onRefusalCount) onRefusalCount(key, e.refusedSinceLog);
    e.refusedSinceLog = 0;
    e.lastLog = nowMs;
  }
}

bool LoginThrottle::tick(int64_t nowMs) {
  bool waiting = false;
  for (auto it = m_table.begin(); it != m_table.end();) {
    // Taken before forget, which erases the entry and invalidates its iterator.
    const auto next = std::next(it);
    Entry& e = it->second;
    if (nowMs - e.lastFailure >= kQuietMs && nowMs >= e.nextTurn) {
      forget(it);
    } else if (e.refusedSinceLog > 0 && nowMs - e.lastLog >= kLogIntervalMs) {
      if (onRefusalCount) onRefusalCount(it->first, e.refusedSinceLog);
      e.refusedSinceLog = 0;
      e.lastLog = nowMs;
    } else {
      waiting = waiting || e.refusedSinceLog > 0;
    }
    it = next;
  }
  return waiting;
}

}  // namespace varnel
