#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/parammessage/ParamMessage.h"
#include "platform/Clock.h"

namespace varnel {

class ClientConnections;
class CorpData;
struct ServerProcess;

// The two-step handshake of every client connection: "0010" gets a session
// key ("0011", with 10 seconds to log in), "0012" proves the password with
// HashPassword(key followed by the stored hash) and gets the user's rights
// ("0013"). Keys come from the system's random source; proofs are compared
// in constant time; a stored hash that is not 40 upper-case hexadecimal
// digits never logs in.
class Sessions {
 public:
  Sessions(const ServerProcess& process, ClientConnections& connections, CorpData& corpData,
           std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  static std::string MakeSessionKey();
  // True for 40 upper-case hexadecimal digits, the only form a proof can match.
  static bool IsStoredHash(std::string_view hash);

  void ProcessSessionRequest(int16_t index);
  void ProcessLoginRequest(int16_t index, ParamMessage& message);

 private:
  const ServerProcess& m_process;
  ClientConnections& m_connections;
  CorpData& m_corpData;
  std::shared_ptr<const platform::Clock> m_clock;
};

}  // namespace varnel
