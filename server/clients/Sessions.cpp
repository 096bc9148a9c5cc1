/*
 * Runs the login handshake of client connections and slows down addresses that keep failing. The
 * session state in the connection record drives it: a key request moves a connection from
 * connected to key sent, and a login request is then refused at once, checked at once or parked in
 * m_waiting until its turn. Parked logins come back through one timer and reach the same check as
 * direct ones. A match stores user and rights in the record, while a refusal is counted by the
 * throttle, answered and followed by closing the connection. A request that arrives in another
 * state closes the connection without a reply.
 */
#include "server/clients/Sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/ByteStrings.h"
#include "common/PackedDateTime.h"
#include "common/SecureHash.h"
#include "platform/EventLoop.h"
#include "server/clients/ClientConnections.h"
#include "server/clients/CorpData.h"
#include "server/process/ServerProcess.h"

namespace varnel {
namespace {

constexpr size_t kSessionKeyLength = 8;
constexpr int16_t kLoginTimeoutSeconds = 10;
constexpr int32_t FIELD_KEY = 2;  // the session key; the user name in "0012"
constexpr int32_t FIELD_PROOF = 3;
constexpr int32_t FIELD_RESULT = 4;
constexpr int32_t FIELD_RIGHTS = 17;
constexpr int32_t FIELD_DATE_TIME = 18;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

}  // namespace

Sessions::Sessions(const ServerProcess& process, ClientConnections& connections, CorpData& corpData,
                   std::shared_ptr<const platform::Clock> clock)
    : m_process(process),
      m_connections(connections),
      m_corpData(corpData),
      m_clock(std::move(clock)),
      m_waitTimer(m_clock),
      m_logTimer(m_clock) {
  // The log timer is only set up here; the first refusal starts it.
  m_throttle.onRefusalCount = [this](const std::string& address, int64_t refusals) {
    m_process.WriteLog(10, "Login refused " + std::to_string(refusals) + " times from " + address + ".");
  };
  m_waitTimer.onTimer = [this] { runDueLogins(); };
  m_logTimer.setInterval(static_cast<int>(LoginThrottle::kLogIntervalMs));
  m_logTimer.onTimer = [this] { logTick(); };
}

// Steady time, so setting the local clock neither shortens nor prolongs a wait.
int64_t Sessions::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->steadyNow()).count();
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from the bytes already filled. The key is raw binary and may contain zero bytes:
// handle it by length, not as a C string.
std::string Sessions::MakeSessionKey() {
  std::string key(kSessionKeyLength, '\0');
  size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t n = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without the system's random source no key may be made at all.
      throw std::runtime_error("no random source for session keys");
    }
  }
  return key;
}

bool Sessions::IsStoredHash(std::string_view hash) {
  if (hash.size() != 40) return false;
  for (const char ch : hash) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return false;
  }
  return true;
}

void Sessions::ProcessSessionRequest(int16_t index) {
  ClientConnection& c = m_connections.record(index);
  if (c.SessionState != SESSION_CONNECTED) {
    m_process.WriteLog(
        10, winsock(index) + " - ProcessSessionRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(4, winsock(index) + " - ProcessSessionRequest.");
  ParamMessage reply;
  reply.SetField(FIELD_MESSAGE, "0011");
  c.SessionKey = MakeSessionKey();
  c.SessionState = SESSION_KEY_SENT;
  reply.SetField(FIELD_KEY, c.SessionKey);
  const platform::LocalDateTime now = m_clock->now();
  // Date and time go out as two packed numbers without the fraction of a second: 3723.9 seconds
  // after midnight is floored to 3723 and sent as 10203000, which is 01:02:03.000.
  reply.SetField(FIELD_DATE_TIME,
                 LongToChars(DateToYMD(now.day)) + LongToChars(SecondsToHMSms(std::floor(now.seconds))));
  m_connections.loginStarted(index);
  m_connections.SendData(index, reply.Serialize(0, -1), kLoginTimeoutSeconds);
}

void Sessions::ProcessLoginRequest(int16_t index, ParamMessage& message) {
  ClientConnection& c = m_connections.record(index);
  if (c.SessionState != SESSION_KEY_SENT) {
    m_process.WriteLog(10,
                       winsock(index) + " - ProcessLoginRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(4, winsock(index) + " - ProcessLoginRequest.");
  std::string userName = message.GetField(FIELD_KEY, "");
  std::string proof = message.GetField(FIELD_PROOF, "");
  const std::string address = m_connections.remoteAddress(index);
  const LoginThrottle::Turn turn = m_throttle.login(address, nowMs());
  if (turn.refuseNow) {
    refuse(index, address, false);
    return;
  }
  if (turn.waitMs > 0) {
    // Checked when its turn comes: a guess is answered no sooner, right or wrong.
    c.SessionState = SESSION_LOGIN_WAITING;
    // The generation is kept with the index because the slot may serve another connection by the
    // time the login is due. The waiting state makes a second "0012" fail the state check above,
    // so a connection cannot queue two logins.
    m_waiting.emplace(nowMs() + turn.waitMs,
                      WaitingLogin{index, c.Generation, address, std::move(userName), std::move(proof)});
    armWaitTimer();
    return;
  }
  checkLogin(index, address, userName, proof);
}

// One timer serves all waiting logins, set for the earliest, which the map keeps first. An overdue
// entry still gets 1 ms: due at 5000 with the clock at 5200 gives -200, raised to 1. A wait cut to
// INT32_MAX merely fires early; runDueLogins then finds nothing due and arms again.
void Sessions::armWaitTimer() {
  m_waitTimer.setEnabled(false);
  if (m_waiting.empty()) return;
  const int64_t wait = std::max<int64_t>(m_waiting.begin()->first - nowMs(), 1);
  m_waitTimer.setInterval(static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
  m_waitTimer.setEnabled(true);
}

void Sessions::runDueLogins() {
  const int64_t now = nowMs();
  while (!m_waiting.empty() && m_waiting.begin()->first <= now) {
    // Taken out of the map before the check, since a refusal lets events run and these may add
    // entries to m_waiting. For the same reason each round starts again from begin().
    const WaitingLogin w = std::move(m_waiting.begin()->second);
    m_waiting.erase(m_waiting.begin());
    if (!m_connections.valid(w.index)) continue;
    ClientConnection& c = m_connections.record(w.index);
    // The connection ended (or was reused) while it waited.
    if (c.Generation != w.generation || c.SessionState != SESSION_LOGIN_WAITING) continue;
    c.SessionState = SESSION_KEY_SENT;
    checkLogin(w.index, w.address, w.userName, w.proof);
  }
  armWaitTimer();
}

void Sessions::logTick() {
  if (!m_throttle.tick(nowMs()) && m_throttle.addresses() == 0) m_logTimer.setEnabled(false);
}

void Sessions::checkLogin(int16_t index, const std::string& address, const std::string& userName,
                          const std::string& proof) {
  ClientConnection& c = m_connections.record(index);
  ParamMessage message;
  message.SetField(FIELD_MESSAGE, "0013");
  const int16_t u = m_corpData.FindUser(userName);
  const CorpUser* user = u > 0 ? m_corpData.model().user(u) : nullptr;
  // The expected proof is worked out whatever the user, so a refusal takes
  // the same path for an unknown user and a wrong password.
  const std::string storedHash = user != nullptr ? user->PasswordHash : std::string();
  const bool matches = HashEquals(proof, HashPassword(c.SessionKey + storedHash));
  // The form test matters for an account with an empty stored hash: the expected proof would then
  // be the hash of the key alone, which any client holding the key can compute.
  if (user != nullptr && IsStoredHash(storedHash) && matches) {
    message.SetField(FIELD_RIGHTS, LongToChars(user->Rights));
    message.SetField(FIELD_RESULT, std::string(1, '\x01'));
    c.SessionState = SESSION_LOGGED_IN;
    c.UserIndex = u;
    c.UserName = userName;
    c.Rights = user->Rights;
    // The key has served its one login. The 0 in the next call leaves the connection without the
    // login deadline.
    c.SessionKey.clear();
    m_connections.SendData(index, message.Serialize(0, -1), 0);
    return;
  }
  refuse(index, address, true);
}

// failedProof is false when the throttle turned the login away before its proof was looked at.
void Sessions::refuse(int16_t index, const std::string& address, bool failedProof) {
  m_throttle.refused(address, nowMs(), failedProof);
  if (!m_logTimer.enabled()) m_logTimer.setEnabled(true);
  ClientConnection& c = m_connections.record(index);
  ParamMessage message;
  message.SetField(FIELD_MESSAGE, "0013");
  m_corpData.NextCorpDownload = 0;
  message.SetField(FIELD_RESULT, std::string(1, '\x00'));
  message.SetField(FIELD_RIGHTS, LongToChars(0));
  m_connections.SendData(index, message.Serialize(0, -1), 0);
  c.Rights = 0;
  // While events run the connection may close and its slot be taken by a new client, so c is not
  // used afterwards; the record is fetched again and closed only if the generation is unchanged.
  const uint32_t generation = c.Generation;
  platform::DoEvents();  // lets the reply leave
  if (m_connections.valid(index) && m_connections.record(index).Generation == generation) {
    m_connections.CloseConnection(index);
  }
}

}  // namespace varnel
