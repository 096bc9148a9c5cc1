/*
 * Plays a camera on a loopback listener. Each accepted socket gets a Connection that collects
 * bytes until a blank line; onRequest then answers once, with a single body and a close or with a
 * multipart header followed by parts. Parts go out through sendNext, driven by the connection's
 * timer when an interval is set and otherwise by a loop in onRequest. The options are read afresh
 * for each request and part, so a change also reaches connections already open.
 */
#include "tools/fakecam/FakeCamera.h"

#include <algorithm>
#include <random>

#include "flowrec/Codec_Base64.h"

namespace varnel::tools {

struct FakeCamera::Connection {
  explicit Connection(std::shared_ptr<const platform::Clock> clock) : timer(std::move(clock)) {}
  platform::TcpSocket socket;
  platform::Timer timer;
  std::string received;
  // Limits a connection to one answer; bytes that arrive later are only collected.
  bool answered = false;
  // Set once half a part has been written; from then on sendNext does nothing for this connection.
  bool stalled = false;
  // Kept per connection, so every client starts with the first part.
  size_t nextPart = 0;
};

FakeCamera::FakeCamera(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {
  listener_.onConnectionRequest = [this](int32_t id) {
    auto c = std::make_unique<Connection>(clock_);
    if (!c->socket.Accept(id)) return;
    ++connectionCount_;
    // The callbacks keep this pointer. It stays valid when the vector grows, because only the
    // unique_ptr moves, not the Connection.
    Connection* raw = c.get();
    raw->socket.onDataArrival = [this, raw](int64_t) {
      raw->received += raw->socket.GetData();
      // A request may arrive in pieces, so the search covers all that was collected and not just
      // the newest bytes.
      if (!raw->answered && raw->received.find("\r\n\r\n") != std::string::npos) onRequest(*raw);
    };
    // Closes but does not erase: the running callback belongs to the very socket that erasing
    // would destroy.
    raw->socket.onClose = [raw] {
      raw->timer.setEnabled(false);
      raw->socket.Close();
    };
    raw->timer.onTimer = [this, raw] { sendNext(*raw); };
    // Sockets closed by their peer are dropped when the next one comes.
    std::erase_if(connections_, [](const auto& conn) { return conn->socket.State() == platform::SocketState::Closed; });
    connections_.push_back(std::move(c));
  };
}

FakeCamera::~FakeCamera() { stop(); }

bool FakeCamera::start(uint16_t port) { return listener_.Listen(port, "127.0.0.1"); }

void FakeCamera::stop() {
  // The listener goes first, so that no new connection joins while the others are dropped.
  listener_.Close();
  dropConnections();
  connections_.clear();
}

uint16_t FakeCamera::port() const { return listener_.LocalPort(); }

int FakeCamera::openConnections() const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return c->socket.State() == platform::SocketState::Connected;
  }));
}

void FakeCamera::dropConnections() {
  for (auto& c : connections_) {
    c->timer.setEnabled(false);
    c->socket.Close();
  }
}

std::string FakeCamera::makeImage(size_t size, uint32_t seed) {
  // Four bytes are the least that hold both markers without overlap: size 2 still gives FF D8 FF
  // D9. Equal size and seed give equal bytes.
  std::string out(std::max<size_t>(size, 4), '\0');
  std::mt19937 rng(seed);
  for (char& ch : out) ch = static_cast<char>(rng());
  out[0] = '\xFF';
  out[1] = '\xD8';
  out[out.size() - 2] = '\xFF';
  out[out.size() - 1] = '\xD9';
  return out;
}

std::string FakeCamera::lineBreak() const { return options.lineBreak == LineBreak::kLf ? "\n" : "\r\n"; }

std::string FakeCamera::partBytes(const Part& part) const {
  const std::string nl = lineBreak();
  std::string s = "--" + options.boundary + nl;
  s += "Content-Type: " + part.contentType + nl;
  // Counts the body alone; the line break added after it belongs to the next boundary.
  s += "Content-Length: " + std::to_string(part.body.size()) + nl + nl;
  s += part.body;
  if (options.lineBreak != LineBreak::kBare) s += nl;
  return s;
}

void FakeCamera::write(Connection& c, const std::string& bytes) {
  if (c.socket.State() != platform::SocketState::Connected) return;
  if (options.chunkSize == 0) {
    c.socket.SendData(bytes);
    return;
  }
  // The last piece may be shorter: 10 bytes with a chunkSize of 4 go out as 4, 4 and 2.
  for (size_t at = 0; at < bytes.size(); at += options.chunkSize) {
    c.socket.SendData(std::string_view(bytes).substr(at, options.chunkSize));
  }
}

void FakeCamera::onRequest(Connection& c) {
  c.answered = true;
  // The 4 keeps the blank line, so even the last header line ends in CR LF, which the search for
  // the authorization line needs.
  requests_.push_back(c.received.substr(0, c.received.find("\r\n\r\n") + 4));
  if (options.misbehaviour == Misbehaviour::kSilent) return;

  std::string status = options.status;
  // One of the two being set is enough to turn the check on.
  if (!options.user.empty() || !options.password.empty()) {
    std::string expected;
    Codec_Base64::Encode(options.user + ":" + options.password, expected);
    // A line break inside the encoded text would keep it from matching the one-line header.
    std::erase_if(expected, [](char ch) { return ch == '\r' || ch == '\n'; });
    if (requests_.back().find("\r\nAuthorization: Basic " + expected + "\r\n") == std::string::npos) {
      status = "401 Unauthorized";
    }
  }

  // A status that does not begin with 200 is answered here even when streaming, with a short page
  // and a close.
  if (!options.streaming || status.rfind("200", 0) != 0) {
    std::string body = "<html>" + status + "</html>";
    std::string type = "text/html";
    if (status.rfind("200", 0) == 0 && !options.parts.empty()) {
      // The counter is shared by all connections, so successive requests step through the parts:
      // with 16 parts the 17th request gets the first again.
      const Part& p = options.parts[singleImages_++ % options.parts.size()];
      body = p.body;
      type = p.contentType;
    }
    write(c, "HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body + "\r\n");
    ++partsSent_;
    c.socket.Close();
    return;
  }

  std::string header = "HTTP/1.0 " + status + "\r\nServer: fakecam\r\n";
  if (options.misbehaviour == Misbehaviour::kOversizedHeader) {
    header += "X-Filler: " + std::string(10'500'000, 'x') + "\r\n";
  }
  header += "Content-Type: multipart/x-mixed-replace";
  if (options.misbehaviour != Misbehaviour::kNoBoundary) header += "; boundary=" + options.boundary;
  header += "\r\n\r\n";
  write(c, header);
  if (options.misbehaviour == Misbehaviour::kStallAfterHeader || options.misbehaviour == Misbehaviour::kNoBoundary) {
    return;
  }
  // Nothing but the header is written here; the first part follows with the timer's first tick.
  if (options.partIntervalMs > 0) {
    c.timer.setInterval(options.partIntervalMs);
    c.timer.setEnabled(true);
    return;
  }
  // Ends after one pass through the parts, so loop takes effect only with an interval.
  while (!c.stalled && c.socket.State() == platform::SocketState::Connected && c.nextPart < options.parts.size()) {
    sendNext(c);
  }
}

void FakeCamera::sendNext(Connection& c) {
  if (c.stalled || c.socket.State() != platform::SocketState::Connected) return;
  if (c.nextPart >= options.parts.size()) {
    if (options.loop && !options.parts.empty()) {
      c.nextPart = 0;
    } else {
      c.timer.setEnabled(false);
      if (options.closeAfterParts) {
        write(c, "--" + options.boundary + "--\r\n");
        c.socket.Close();
      }
      return;
    }
  }
  const std::string bytes = partBytes(options.parts[c.nextPart++]);
  switch (options.misbehaviour) {
    case Misbehaviour::kStallMidPart:
    case Misbehaviour::kCloseMidPart:
      // Half of the framed bytes, part header included. nextPart has already moved on, but
      // partsSent_ does not count this part.
      write(c, bytes.substr(0, bytes.size() / 2));
      c.stalled = true;
      c.timer.setEnabled(false);
      if (options.misbehaviour == Misbehaviour::kCloseMidPart) c.socket.Close();
      return;
    case Misbehaviour::kGarbageBetweenParts:
      write(c, "\r\nGARBAGE \x01\x02\xFF garbage\r\n");
      break;
    default:
      break;
  }
  write(c, bytes);
  ++partsSent_;
  // Closes right after the last part instead of waiting for another tick to find the list used up.
  if (c.nextPart >= options.parts.size() && !options.loop && options.closeAfterParts) {
    c.timer.setEnabled(false);
    write(c, "--" + options.boundary + "--\r\n");
    c.socket.Close();
  }
}

}  // namespace varnel::tools
