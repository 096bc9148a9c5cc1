/*
 * Runs one task at a time against the server over TCP: connect, ask for a session key, log in with
 * a proof made from it, then fetch or store the corp data. Socket and timer events drive the work;
 * each reply is cut from a receive buffer and handled according to the current step, which sends
 * the next request. Every end of a task goes through stop, which raises generation. Code that has
 * called one of the owner's handlers compares generation afterwards, because the handler may have
 * ended the task, started another or destroyed the connector.
 */
#include "components/varnelcc/VarnelClientConnector.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/SecureHash.h"
#include "components/parammessage/ParamMessage.h"
#include "components/parammessage/ParamValue.h"
#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"

namespace varnel {
namespace {

constexpr int32_t kFieldMessage = 1;
constexpr int32_t kFieldKey = 2;  // session key; user name in "0012"
constexpr int32_t kFieldProof = 3;
constexpr int32_t kFieldResult = 4;
constexpr int32_t kFieldCorpData = 20;

// Replies before login are a few bytes; anything larger is not the server.
constexpr size_t kMaxReplyBeforeLogin = 64 * 1024;
// The deadline is only looked at on each tick, so a timeout is noticed about 100 ms late at worst
// when the loop is not busy.
constexpr int kTickMs = 100;

// Progress marks of the steps; the transfer itself fills the rest.
constexpr int16_t kProgressConnected = 10;
// Login ends at 30; the transfer then moves from there up to kTransferSize - 1.
constexpr int16_t kProgressSession = 20;
constexpr int16_t kProgressLoggedIn = 30;

}  // namespace

// Held by a shared_ptr so that it can outlive the connector: an event that is still running keeps
// it until it returns, with owner already null.
class VarnelClientConnector::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // The steps follow in this order, each named after what is awaited. Idle means no task, and fail
  // reports nothing then.
  enum class Step { Idle, Connecting, WaitSession, WaitLogin, WaitReply };

  Impl(VarnelClientConnector* o, std::shared_ptr<const platform::SteadyClock> c) : owner(o), clock(std::move(c)) {
    timer.setInterval(kTickMs);
    // Every entry keeps the object alive until it returns: a handler of the
    // owner's events may destroy the connector.
    timer.onTimer = [this] {
      const auto keep = shared_from_this();
      checkDeadline();
    };
    socket.onConnect = [this] {
      const auto keep = shared_from_this();
      onConnect();
    };
    socket.onDataArrival = [this](int64_t) {
      const auto keep = shared_from_this();
      onData();
    };
    socket.onSendProgress = [this](int64_t, int64_t remaining) {
      const auto keep = shared_from_this();
      onSendProgress(remaining);
    };
    // After a finished task the step is Idle, so a close arriving then is not reported as an
    // error.
    socket.onClose = [this] {
      const auto keep = shared_from_this();
      fail(kErrorClosed, "The server closed the connection.");
    };
    socket.onError = [this](int32_t number, const std::string& text) {
      const auto keep = shared_from_this();
      fail(kErrorConnection, "Connection error " + std::to_string(number) + ": " + text);
    };
  }

  // Ends the task without an event.
  void stop() {
    ++generation;
    // Idle comes before Close: should closing raise a close or error event, fail finds no task and
    // stays quiet.
    step = Step::Idle;
    timer.setEnabled(false);
    socket.Close();
    buffer.clear();
    consumed = 0;
  }

  bool start(int16_t t) {
    // Refusals return false and post their error, so the handler never runs inside StartTask.
    if (step != Step::Idle) {
      postError(kErrorBusy, "A task is running already.");
      return false;
    }
    if (t != kTaskGetCorpData && t != kTaskSetCorpData) {
      postError(kErrorInvalidTask, "Unknown task " + std::to_string(t) + ".");
      return false;
    }
    if (address.empty() || port < 1 || port > 65535) {
      postError(kErrorInvalidTask, "The server's address or port is not set.");
      return false;
    }
    // Clears what an earlier connection left in the buffer. From here on the earlier received data
    // are gone too, even if Connect fails.
    stop();
    task = t;
    received.clear();
    if (!socket.Connect(address, static_cast<uint16_t>(port))) {
      postError(kErrorConnection, "Unable to connect: " + socket.LastError().description);
      return false;
    }
    // Set only once Connect has accepted, so a refused connect leaves the connector idle and ready
    // for another start.
    step = Step::Connecting;
    renewDeadline();
    timer.setEnabled(true);
    return true;
  }

  // An error of a task that never started still arrives as an event.
  void postError(int32_t code, std::string text) {
    // Dropped only by Disconnect, not by the end of a task running meanwhile.
    platform::postEvent([weak = weak_from_this(), d = disconnects, code, text = std::move(text)] {
      // The posted call holds only a weak pointer. It does nothing if the connector was destroyed
      // or Disconnect was called in between.
      const auto self = weak.lock();
      if (!self || !self->owner || self->disconnects != d) return;
      self->emitError(code, text);
    });
  }

  // The timeout runs from the last sign of life, not from the start, so a long transfer may take
  // longer than timeoutMs as long as bytes keep moving. A changed timeout counts from the next
  // renewal.
  void renewDeadline() { deadline = clock->nowMilliseconds() + timeoutMs; }

  void checkDeadline() {
    if (step != Step::Idle && clock->nowMilliseconds() >= deadline) {
      fail(kErrorTimeout, "The server did not answer in time.");
    }
  }

  void send(ParamMessage& m) {
    if (!socket.SendData(m.Serialize(0, -1))) fail(kErrorConnection, "Unable to send to the server.");
  }

  void onConnect() {
    if (!progress(kProgressConnected)) return;
    renewDeadline();
    ParamMessage m;
    m.SetField(kFieldMessage, "0010");
    // The step changes before sending: if sending fails, fail sets Idle, and a later assignment
    // would overwrite that.
    step = Step::WaitSession;
    send(m);
  }

  void onSendProgress(int64_t remaining) {
    if (step != Step::WaitReply || task != kTaskSetCorpData || uploadSize == 0) return;
    renewDeadline();
    // remaining is capped at uploadSize, so sent is never negative. With uploadSize 1000 and 250
    // remaining, 750 are sent and progress stands at three quarters of the span. Multiplying
    // before dividing matters, as 750 / 1000 alone would be 0.
    const int64_t sent = uploadSize - std::min(uploadSize, remaining);
    progress(static_cast<int16_t>(kProgressLoggedIn + (kTransferSize - kProgressLoggedIn - 1) * sent / uploadSize));
  }

  void onData() {
    buffer += socket.GetData();
    renewDeadline();
    const uint64_t g = generation;
    // One arrival may hold several messages or part of one, so this goes on until a message is
    // incomplete or the task has ended.
    while (generation == g && step != Step::Idle) {
      const std::string_view rest = std::string_view(buffer).substr(consumed);
      const size_t limit =
          step == Step::WaitReply ? ParamMessage::kMaxBodyLength + ParamMessage::kHeaderLength : kMaxReplyBeforeLogin;
      size_t used = 0;
      ParamMessage m;
      const int16_t r = m.ParseFront(rest, used);
      if (r == ParamMessage::kIncomplete) {
        // The declared length is checked as well, so an oversized reply is refused as soon as its
        // header is there, before its body has been collected.
        if (rest.size() > limit || declaredLength(rest) > limit) {
          fail(kErrorProtocol, "The server's reply is too large.");
        } else if (step == Step::WaitReply && task == kTaskGetCorpData) {
          downloadProgress(rest);
        }
        break;
      }
      if (r != ParamMessage::kParsed) {
        fail(kErrorProtocol, "The server's reply is not understood.");
        break;
      }
      // Must come before handle: that may call stop, which empties the buffer and sets consumed to
      // 0, and adding afterwards would point past the end.
      consumed += used;
      handle(m);
    }
    // After a stop the buffer was emptied and may already belong to a new task.
    if (generation == g) {
      // Taken bytes leave the front once they are half the buffer.
      if (consumed * 2 >= buffer.size()) {
        buffer.erase(0, consumed);
        consumed = 0;
      }
    }
  }

  // Whole message length from the header: bytes 4 to 7 hold the body's length, lowest byte first,
  // so 00 01 00 00 means 256 plus the header. 0 means the header is not complete yet.
  static size_t declaredLength(std::string_view bytes) {
    if (bytes.size() < ParamMessage::kHeaderLength) return 0;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return ParamMessage::kHeaderLength + (b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24);
  }

  void downloadProgress(std::string_view rest) {
    const size_t total = declaredLength(rest);
    // Without a full header there is no total to divide by.
    if (total == 0) return;
    progress(static_cast<int16_t>(kProgressLoggedIn + (kTransferSize - kProgressLoggedIn - 1) *
                                                          static_cast<int64_t>(rest.size()) /
                                                          static_cast<int64_t>(total)));
  }

  void handle(ParamMessage& m) {
    // No expected code equals "-", so a message that yields this fallback is refused in every
    // waiting step.
    const std::string code = m.GetField(kFieldMessage, "-");
    switch (step) {
      case Step::WaitSession: {
        const std::string key = m.GetField(kFieldKey, "");
        if (code != "0011" || key.empty() || key.size() > 64) {
          fail(kErrorProtocol, "Unexpected reply to the session request.");
          return;
        }
        if (!progress(kProgressSession)) return;
        ParamMessage login;
        login.SetField(kFieldMessage, "0012");
        login.SetField(kFieldKey, userName);
        // The proof hashes the session key followed by the stored hash, so it changes with the
        // key. The stored hash itself is not put in a field.
        login.SetField(kFieldProof, HashPassword(key + passwordHash));
        step = Step::WaitLogin;
        send(login);
        return;
      }
      case Step::WaitLogin: {
        if (code != "0013") {
          fail(kErrorProtocol, "Unexpected reply to the login request.");
          return;
        }
        if (param_value::toByte(m.FieldView(kFieldResult)) != 1) {
          fail(kErrorLoginRefused, "Login refused: unknown user or wrong password.");
          return;
        }
        if (!progress(kProgressLoggedIn)) return;
        ParamMessage request;
        if (task == kTaskGetCorpData) {
          request.SetField(kFieldMessage, "0034");
        } else {
          request.SetField(kFieldMessage, "0032");
          request.SetField(kFieldCorpData, transferData);
        }
        step = Step::WaitReply;
        const std::string wire = request.Serialize(0, -1);
        // The length of the whole message, since the socket counts remaining bytes of that and not
        // of the data alone. It is set before sending because progress may be reported from then
        // on; 0 turns upload progress off for a fetch.
        uploadSize = task == kTaskSetCorpData ? static_cast<int64_t>(wire.size()) : 0;
        if (!socket.SendData(wire)) fail(kErrorConnection, "Unable to send to the server.");
        return;
      }
      case Step::WaitReply: {
        const char* expected = task == kTaskGetCorpData ? "0035" : "0033";
        if (code != expected) {
          fail(kErrorProtocol, "Unexpected reply to the request.");
          return;
        }
        // Stored before complete, whose handler may read ReceivedData; stop leaves it alone.
        if (task == kTaskGetCorpData) received = m.GetField(kFieldCorpData, "");
        complete();
        return;
      }
      default:
        // A message that arrives while still connecting is taken from the buffer and ignored.
        return;
    }
  }

  // Reports progress; false when the handler ended the task (or the
  // connector), so the caller stops.
  bool progress(int16_t value) {
    // Many small arrivals give the same value; the handler hears of it once.
    if (value == lastProgress) return true;
    lastProgress = value;
    const uint64_t g = generation;
    if (owner && owner->onTransferProgress) {
      // A copy is called, because the handler may replace itself or destroy the connector, and
      // with it the function that is running.
      auto call = owner->onTransferProgress;
      call(value);
    }
    return owner && generation == g;
  }

  void complete() {
    // Stopped before the event, so the handler finds the connector idle and can start the next
    // task right there.
    stop();
    lastProgress = -1;
    if (owner && owner->onTransferComplete) {
      auto call = owner->onTransferComplete;
      call();
    }
  }

  void fail(int32_t code, const std::string& text) {
    // Lets one error through per task: the first sets Idle, and whatever follows from the same
    // breakdown ends here.
    if (step == Step::Idle) return;
    stop();
    emitError(code, text);
  }

  void emitError(int32_t code, const std::string& text) {
    lastProgress = -1;
    if (owner && owner->onTransferError) {
      auto call = owner->onTransferError;
      call(code, text);
    }
  }

  // Null once the connector is destroyed, so it is tested before each use and again after a
  // handler has run.
  VarnelClientConnector* owner;
  std::shared_ptr<const platform::SteadyClock> clock;
  platform::TcpSocket socket;
  platform::Timer timer;
  Step step = Step::Idle;
  uint64_t generation = 0;  // moves with every stop, so stale work is dropped
  // Kept apart from generation, which also moves when a task starts or ends; a posted error must
  // survive those.
  uint64_t disconnects = 0;
  int16_t task = 0;
  std::string address;
  int32_t port = 0;
  std::string userName;
  std::string passwordHash;
  std::string transferData;
  std::string received;
  std::string buffer;  // received bytes; the first `consumed` are handled
  size_t consumed = 0;
  int64_t uploadSize = 0;
  int64_t timeoutMs = kDefaultTimeoutMs;
  int64_t deadline = 0;
  // -1 is no progress value, so the first report of the next task always goes out.
  int16_t lastProgress = -1;
};

VarnelClientConnector::VarnelClientConnector(std::shared_ptr<const platform::SteadyClock> clock)
    : impl_(std::make_shared<Impl>(this, std::move(clock))) {}

VarnelClientConnector::~VarnelClientConnector() {
  // Cleared first, so nothing that stop sets off can reach the connector any more.
  impl_->owner = nullptr;
  impl_->stop();
}

void VarnelClientConnector::SetConnection(const std::string& address, int32_t port, const std::string& userName,
                                          const std::string& passwordHash) {
  // Address and port are used when a task starts, name and hash only when the session key arrives,
  // so a change during a task can still affect its login.
  impl_->address = address;
  impl_->port = port;
  impl_->userName = userName;
  impl_->passwordHash = passwordHash;
}

// Copied into the request after login and kept, so a later task can send the same bytes again.
void VarnelClientConnector::SetTransferData(std::string bytes) { impl_->transferData = std::move(bytes); }

bool VarnelClientConnector::StartTask(int16_t task) { return impl_->start(task); }

const std::string& VarnelClientConnector::ReceivedData() const { return impl_->received; }

void VarnelClientConnector::Disconnect() {
  // Also drops errors that were posted but not yet delivered.
  ++impl_->disconnects;
  impl_->stop();
  impl_->lastProgress = -1;
}

bool VarnelClientConnector::IsIdle() const { return impl_->step == Impl::Step::Idle; }

// At least 1 ms, as with 0 or less a deadline would have passed the moment it was set.
void VarnelClientConnector::SetTimeoutMilliseconds(int64_t ms) { impl_->timeoutMs = std::max<int64_t>(1, ms); }

}  // namespace varnel
