#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "components/parammessage/ParamMessage.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "server/clients/LoginThrottle.h"

namespace varnel {

class ClientConnections;
class CorpData;
struct ServerProcess;

// The two-step handshake of every client connection: "0010" gets a session
// key ("0011", with 10 seconds to log in), "0012" proves the password with
// HashPassword(key followed by the stored hash) and gets the user's rights
// ("0013"). Keys come from the system's random source; proofs are compared
// in constant time; a stored hash that is not 40 upper-case hexadecimal
// digits never logs in. Repeated failures from one address slow that
// address's logins down (LoginThrottle): a login that must wait is checked
// when a timer says its turn has come, and the refusals of each address are
// logged as a count at most once a minute.
class Sessions {
 public:
  Sessions(const ServerProcess& process, ClientConnections& connections, CorpData& corpData,
           std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  static std::string MakeSessionKey();
  // True for 40 upper-case hexadecimal digits, the only form a proof can match.
  static bool IsStoredHash(std::string_view hash);

  void ProcessSessionRequest(int16_t index);
  void ProcessLoginRequest(int16_t index, ParamMessage& message);

  const LoginThrottle& throttle() const { return m_throttle; }
  // Logins waiting for their turn.
  size_t waitingLogins() const { return m_waiting.size(); }

 private:
  struct WaitingLogin {
    int16_t index = 0;
    uint32_t generation = 0;
    std::string address;
    std::string userName;
    std::string proof;
  };
  int64_t nowMs() const;
  void checkLogin(int16_t index, const std::string& address, const std::string& userName, const std::string& proof);
  void refuse(int16_t index, const std::string& address, bool failedProof);
  void runDueLogins();
  void armWaitTimer();
  void logTick();

  const ServerProcess& m_process;
  ClientConnections& m_connections;
  CorpData& m_corpData;
  std::shared_ptr<const platform::Clock> m_clock;
  LoginThrottle m_throttle;
  // By the steady millisecond of their turn; one at most per connection.
  std::multimap<int64_t, WaitingLogin> m_waiting;
  platform::Timer m_waitTimer;
  platform::Timer m_logTimer;
};

}  // namespace varnel
