// Live fan-out: 16 fake cameras at 25 frames/s (about 50 KB a frame), each
// source watched by 8 subscribers of the server (its main window in this
// process, recording and motion detection off, each source's view interval
// 20 ms, half the frame period, so every frame is announced), side by side
// with a minimal relay written here (plain epoll and send, in a process of
// its own) that reads the same camera streams and writes each frame to its
// 8 subscribers. Both run in the same window; the figures are CPU seconds
// per 1000 frames delivered to subscribers and the ratio server/relay, and
// the frames the server's subscribers missed (gaps in the frame numbers). Then: connections
// accepted and logged in per second.
//
// Cameras, relay and subscribers are child processes, so the server's
// figure is the work of this process alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/RecordingBenchSupport.h"
#include "common/ByteStrings.h"
#include "common/RegUtils.h"
#include "common/SecureHash.h"
#include "components/parammessage/ParamMessage.h"
#include "components/serverlogger/ServerLogger.h"
#include "platform/tests/FreeLoopbackPort.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/service/MainForm.h"
#include "textfilter/VarnelTextFilter.h"
#include "tools/fakecam/FakeCamera.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnel::bench::cpuSecondsSelf;
using varnel::bench::procCpuSplit;
using varnel::bench::procCpuTicks;
using varnel::bench::runEventLoopFor;

// Together these give each side 16 * 8 * 25 = 3200 frames to deliver per second, which at 50000
// bytes a frame is 160 MB/s. Over the 8 s window that makes about 25600 deliveries for the server
// and as many for the relay.
constexpr int kCameras = 16;
constexpr int kSubscribersPerSource = 8;
constexpr int kFps = 25;
constexpr size_t kFrameSize = 50000;
constexpr auto kWarmup = std::chrono::milliseconds(2500);
constexpr auto kWindow = std::chrono::milliseconds(8000);
constexpr int kLogins = 2000;
// The login run opens its connections in batches of this size and logs them in one after another.
// 2000 logins make 62 batches of 32 and a last one of 16.
constexpr int kLoginConcurrency = 32;
const char* const kPassword = "bench-pass";

// --- small helpers ---

void writeAll(int fd, const void* p, size_t n) {
  // A write may take just part of the data, so the loop moves on by what was accepted. An error
  // ends it without telling the caller. The descriptors passed here are still in blocking mode; on
  // a non-blocking one a full buffer would cut the data short.
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, c, n);
    if (w <= 0) return;
    c += w;
    n -= static_cast<size_t>(w);
  }
}

// Blocks until exactly n bytes have arrived. On end of file or an error it returns false, and the
// target may then be partly filled.
bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = ::read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Makes a blocking loopback connection that the caller owns, or returns -1 with the socket closed.
// TCP_NODELAY keeps the small login and subscribe messages from being held back to be merged with
// later data.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The port is a result, not an input: sin_port stays 0, so the kernel picks a free port and
// getsockname reads it back. Once listen has run, clients can connect before the first accept,
// because the backlog holds them.
int listenOn(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1024);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void setNonBlocking(int fd) {
  const int one = 1;
  ::ioctl(fd, FIONBIO, &one);
}

// --- cameras ---

[[noreturn]] void cameraProcess(int out) {
  ::prctl(PR_SET_NAME, "fanout-cameras");
  // QCoreApplication keeps a reference to argc and uses argv later, so both must outlive app. Here
  // they live on the stack of a function that never returns.
  int argc = 1;
  char arg0[] = "cameras";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<std::unique_ptr<varnel::tools::FakeCamera>> cams;
  for (int i = 0; i < kCameras; ++i) {
    auto cam = std::make_unique<varnel::tools::FakeCamera>();
    // Gives each camera 16 pictures to loop over. The seed k * 31 + i differs for each picture of
    // each camera, because i stays below 31: camera 2 uses 2, 33, 64 and so on.
    for (uint32_t k = 0; k < 16; ++k) {
      cam->options.parts.push_back({"image/jpeg", varnel::tools::FakeCamera::makeImage(kFrameSize, k * 31 + i)});
    }
    cam->options.loop = true;
    cam->options.partIntervalMs = 1000 / kFps;
    if (!cam->start()) ::_exit(1);
    // The port is reported after start() has succeeded, so the parent can pass it on at once. The
    // ports are written in camera order, and the parent relies on that order to match port and
    // index.
    const uint16_t port = cam->port();
    writeAll(out, &port, sizeof port);
    cams.push_back(std::move(cam));
  }
  ::close(out);
  QCoreApplication::exec();
  ::_exit(0);
}

// --- the reference relay ---

struct RelayCamera {
  // Bytes received but not yet consumed start at offset at in the buffer. The subscribers are
  // stored as descriptors, which are also their indexes into the relay's subs table.
  int fd = -1;
  std::string in;
  size_t at = 0;
  bool headerDone = false;
  std::vector<int> subscribers;
};

struct RelaySubscriber {
  int fd = -1;
  std::string out;  // the unsent rest of the frame being sent; newer frames are skipped meanwhile
  // Counts from the start of out, including the 4-byte length prefix.
  size_t sent = 0;
};

// Cuts the frames out of one camera's multipart stream (parts with a
// Content-Length, as the fake camera writes them) and hands each to fn.
template <typename F>
void cutFrames(RelayCamera& c, F&& fn) {
  // The HTTP reply header comes once, before the first part. Until its blank line has arrived
  // nothing is consumed, and the next call searches again.
  if (!c.headerDone) {
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return;
    c.at = end + 4;
    c.headerDone = true;
  }
  for (;;) {
    const size_t headerEnd = c.in.find("\r\n\r\n", c.at);
    if (headerEnd == std::string::npos) break;
    // The length must stand inside this part's header. A match beyond headerEnd would come from
    // the picture data or a later part, so it is refused. The 16 added below is the length of the
    // searched text, which leads to the digits.
    const size_t lengthAt = c.in.find("Content-Length: ", c.at);
    if (lengthAt == std::string::npos || lengthAt > headerEnd) break;
    const size_t length = std::strtoul(c.in.c_str() + lengthAt + 16, nullptr, 10);
    const size_t body = headerEnd + 4;
    // A part counts as complete once its body and the closing CR LF are there. With the body at
    // offset 60 and a length of 50000, the buffer must hold 50062 bytes, and the next part then
    // starts at 50062.
    if (c.in.size() < body + length + 2) break;
    // The view points into the input buffer, so fn must use or copy the frame before it returns;
    // the erase below moves the bytes.
    fn(std::string_view(c.in).substr(body, length));
    c.at = body + length + 2;
  }
  // Consumed bytes are dropped once they make up at least half of the buffer. An erase then never
  // moves more bytes than it removes, which keeps the copying cost in proportion to the data read.
  if (c.at > 0 && c.at * 2 >= c.in.size()) {
    c.in.erase(0, c.at);
    c.at = 0;
  }
}

// One thread runs the whole relay from a single epoll loop, so cams and subs need no locks. The
// listening port is published before the cameras are connected; subscribers that come early wait
// in the backlog.
[[noreturn]] void relayProcess(const std::vector<uint16_t>& cameraPorts, int out) {
  ::prctl(PR_SET_NAME, "fanout-relay");
  ::signal(SIGPIPE, SIG_IGN);
  uint16_t port = 0;
  const int listener = listenOn(port);
  writeAll(out, &port, sizeof port);
  ::close(out);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<RelayCamera> cams(cameraPorts.size());
  // Indexed by descriptor, so descriptors must stay below 65536. The table is never resized, which
  // keeps references into it valid while frames are handed out.
  std::vector<RelaySubscriber> subs(65536);
  // Data: camera i as i, subscribers as 100000 + fd, the listener as -1.
  for (size_t i = 0; i < cams.size(); ++i) {
    cams[i].fd = connectTo(cameraPorts[i]);
    const std::string request = "GET /video.cgi HTTP/1.0\r\n\r\n";
    writeAll(cams[i].fd, request.data(), request.size());
    setNonBlocking(cams[i].fd);
    epoll_event ev{EPOLLIN, {.u64 = i}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, cams[i].fd, &ev);
  }
  setNonBlocking(listener);
  epoll_event lev{EPOLLIN, {.u64 = static_cast<uint64_t>(-1)}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &lev);
  std::vector<char> chunk(1 << 20);
  // Sends what is left of a subscriber's frame until the socket takes no more. EPOLLOUT is
  // requested while bytes remain and withdrawn afterwards: epoll is level-triggered here, so a
  // writable socket with nothing to send would wake the loop again and again.
  const auto flush = [&](RelaySubscriber& s) {
    while (s.sent < s.out.size()) {
      const ssize_t n = ::send(s.fd, s.out.data() + s.sent, s.out.size() - s.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      s.sent += static_cast<size_t>(n);
    }
    const bool done = s.sent == s.out.size();
    if (done) {
      s.out.clear();
      s.sent = 0;
    }
    epoll_event ev{done ? 0u : static_cast<uint32_t>(EPOLLOUT), {.u64 = 100000u + static_cast<uint64_t>(s.fd)}};
    ::epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
  };
  epoll_event events[256];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 256, -1);
    for (int k = 0; k < n; ++k) {
      const uint64_t tag = events[k].data.u64;
      if (tag == static_cast<uint64_t>(-1)) {
        // Accepts until no connection is pending. Each new subscriber first sends the two-byte
        // index of its camera; the flags are cleared so that readAll can wait for it, and the
        // socket becomes non-blocking again before frames are sent on it.
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
          uint16_t which = 0;
          ::fcntl(fd, F_SETFL, 0);
          if (!readAll(fd, &which, sizeof which) || which >= cams.size()) {
            ::close(fd);
            continue;
          }
          setNonBlocking(fd);
          // The whole entry is replaced, so a descriptor number used before starts with no unsent
          // bytes. The socket is registered with no events, as there is nothing to wait for until
          // flush asks for EPOLLOUT.
          subs[static_cast<size_t>(fd)] = RelaySubscriber{fd, {}, 0};
          cams[which].subscribers.push_back(fd);
          epoll_event ev{0, {.u64 = 100000u + static_cast<uint64_t>(fd)}};
          ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        continue;
      }
      if (tag >= 100000) {
        flush(subs[tag - 100000]);
        continue;
      }
      RelayCamera& c = cams[tag];
      // Empties the camera's socket before cutting, so several frames that arrived together are
      // handled in one wake-up.
      for (;;) {
        const ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got <= 0) break;
        c.in.append(chunk.data(), static_cast<size_t>(got));
      }
      cutFrames(c, [&](std::string_view frame) {
        const uint32_t length = static_cast<uint32_t>(frame.size());
        for (const int fd : c.subscribers) {
          RelaySubscriber& s = subs[static_cast<size_t>(fd)];
          if (!s.out.empty()) continue;  // still sending an older frame: this one is skipped
          // The length, in host byte order, and the frame go out in one call straight from the
          // camera's buffer. As long as the socket takes it whole, the frame is not copied in this
          // process.
          iovec iov[2] = {{const_cast<uint32_t*>(&length), sizeof length},
                          {const_cast<char*>(frame.data()), frame.size()}};
          msghdr m{};
          m.msg_iov = iov;
          m.msg_iovlen = 2;
          const ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
          const size_t total = sizeof length + frame.size();
          // A failed send counts as 0 bytes, so the whole frame is queued. After a partial one the
          // rest must still follow, or the subscriber would lose its place in the stream: with
          // 20000 of 50004 bytes sent, out holds the full 50004 and flush continues at 20000.
          const size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
          if (done < total) {
            std::string all(reinterpret_cast<const char*>(&length), sizeof length);
            all.append(frame);
            s.out = std::move(all);
            s.sent = done;
            flush(s);
          }
        }
      });
    }
  }
}

// --- subscribers ---

struct Counts {
  // Sent through the pipe as raw bytes between two processes of the same program, so it must stay
  // plain data without pointers. The totals run from the start; the parent subtracts two snapshots
  // to get the window.
  int64_t serverFrames = 0;
  int64_t relayFrames = 0;
  int64_t serverGaps = 0;    // frame numbers no subscriber of the source got
  int64_t deliveryLoss = 0;  // frames one subscriber missed that another of its source got
};

// Serves both kinds of connection. The server flag picks the format to parse, and lastNumber,
// source and frames are used just for the server's subscribers.
struct Subscriber {
  int fd = -1;
  bool server = false;
  std::string in;
  size_t at = 0;
  int32_t lastNumber = 0;
  int source = 0;
  int64_t frames = 0;
};

std::string message(const std::string& code, int32_t field = 0, const std::string& value = {}) {
  varnel::ParamMessage m;
  m.SetField(1, code);
  if (field != 0) m.SetField(field, value);
  return m.Serialize(0, -1);
}

// A blocking session and login on a fresh connection; true when logged in.
bool blockingLogin(int fd, std::string& in) {
  // Challenge and response: the reply to the first message carries in field 2 a text that is put
  // before the hashed password and hashed again. The login counts as accepted when field 4 of the
  // second reply is the single byte 1. Bytes beyond that reply stay in the caller's buffer for
  // later parsing.
  const std::string hello = message("0010");
  writeAll(fd, hello.data(), hello.size());
  varnel::ParamMessage m;
  char buf[4096];
  // Tries the buffer before reading, because one recv may bring more than one message. Reading
  // first could block on data that has already arrived.
  const auto next = [&]() {
    for (;;) {
      size_t used = 0;
      if (m.ParseFront(in, used) == varnel::ParamMessage::kParsed) {
        in.erase(0, used);
        return true;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
  };
  if (!next()) return false;
  varnel::ParamMessage login;
  login.SetField(1, "0012");
  login.SetField(2, "varnel");
  login.SetField(3, varnel::HashPassword(m.GetField(2, "") + varnel::HashPassword(kPassword)));
  const std::string text = login.Serialize(0, -1);
  writeAll(fd, text.data(), text.size());
  return next() && m.GetField(4, "") == std::string(1, '\x01');
}

[[noreturn]] void subscriberProcess(uint16_t serverPort, uint16_t relayPort, const std::vector<int16_t>& srcIds,
                                    int control, int reply) {
  ::prctl(PR_SET_NAME, "fanout-clients");
  ::signal(SIGPIPE, SIG_IGN);
  char command = 0;
  if (!readAll(control, &command, 1)) ::_exit(1);  // 'g': the server listens now
  std::vector<Subscriber> subs;
  // Logins and subscriptions run in blocking mode, one at a time. The server's and the relay's
  // connections are opened alternately, so both sides carry the same number of subscribers per
  // source. The sockets become non-blocking once the setup is complete.
  for (int s = 0; s < kCameras; ++s) {
    for (int k = 0; k < kSubscribersPerSource; ++k) {
      Subscriber a;
      a.server = true;
      a.fd = connectTo(serverPort);
      if (a.fd < 0 || !blockingLogin(a.fd, a.in)) ::_exit(2);
      const std::string sub = message("0003", 5, varnel::IntegerToChars(srcIds[static_cast<size_t>(s)]));
      writeAll(a.fd, sub.data(), sub.size());
      a.source = s;
      subs.push_back(std::move(a));
      Subscriber b;
      b.fd = connectTo(relayPort);
      const uint16_t which = static_cast<uint16_t>(s);
      writeAll(b.fd, &which, sizeof which);
      subs.push_back(std::move(b));
    }
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < subs.size(); ++i) {
    setNonBlocking(subs[i].fd);
    epoll_event ev{EPOLLIN, {.u64 = i}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, subs[i].fd, &ev);
  }
  // The control pipe shares the epoll set under a tag that no index into subs can have, so
  // commands are answered between reads of the streams.
  epoll_event cev{EPOLLIN, {.u64 = static_cast<uint64_t>(-1)}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, control, &cev);
  Counts counts;
  std::vector<char> chunk(1 << 20);
  varnel::ParamMessage m;
  epoll_event events[512];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 512, -1);
    for (int k = 0; k < n; ++k) {
      const uint64_t tag = events[k].data.u64;
      if (tag == static_cast<uint64_t>(-1)) {
        if (!readAll(control, &command, 1) || command == 'q') ::_exit(0);
        if (command == 'c') {
          // Per source: the best subscriber's frames against each one's.
          std::vector<int64_t> best(kCameras, 0);
          std::vector<int32_t> newest(kCameras, 0);
          for (const Subscriber& s : subs) {
            if (!s.server) continue;
            best[static_cast<size_t>(s.source)] = std::max(best[static_cast<size_t>(s.source)], s.frames);
          }
          // Worked out afresh from the running totals at each request; adding to the old value
          // would count earlier losses twice. If the subscribers of one source have 200, 200 and
          // 198 frames, the best is 200 and the loss is 2.
          counts.deliveryLoss = 0;
          for (const Subscriber& s : subs) {
            if (s.server) counts.deliveryLoss += best[static_cast<size_t>(s.source)] - s.frames;
          }
          (void)newest;
          writeAll(reply, &counts, sizeof counts);
        }
        if (command == 'l') {
          // Logins: kLogins connections, kLoginConcurrency at a time.
          const auto t0 = Clock::now();
          int done = 0, failed = 0;
          while (done + failed < kLogins) {
            std::vector<int> fds;
            for (int c = 0; c < kLoginConcurrency && done + failed + c < kLogins; ++c)
              fds.push_back(connectTo(serverPort));
            for (const int fd : fds) {
              std::string in;
              if (fd >= 0 && blockingLogin(fd, in)) {
                ++done;
              } else {
                ++failed;
              }
              if (fd >= 0) ::close(fd);
            }
          }
          const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
          const double perSecond = done / secs;
          // The parent reads the rate and then the failure count, so the order and types of these
          // two writes must match its reads.
          writeAll(reply, &perSecond, sizeof perSecond);
          writeAll(reply, &failed, sizeof failed);
        }
        continue;
      }
      Subscriber& s = subs[tag];
      for (;;) {
        const ssize_t got = ::recv(s.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got <= 0) break;
        s.in.append(chunk.data(), static_cast<size_t>(got));
      }
      if (s.server) {
        size_t used = 0;
        while (m.ParseFront(std::string_view(s.in).substr(s.at), used) == varnel::ParamMessage::kParsed) {
          // Moves past the message before the checks, so that one which is not a counted frame is
          // still consumed.
          s.at += used;
          if (m.GetField(1, "") != "0004" || m.FieldView(4) != std::string_view("\x01", 1)) continue;
          const int32_t number = varnel::CharsToLong(m.FieldView(3));
          // A jump from 10 to 13 adds 2 gaps. The first number a subscriber sees adds none, since
          // lastNumber is still 0. A repeated or older number is not counted as a frame, and
          // lastNumber never goes back.
          if (s.lastNumber != 0 && number > s.lastNumber + 1) counts.serverGaps += number - s.lastNumber - 1;
          if (number > s.lastNumber) {
            ++counts.serverFrames;
            ++s.frames;
          }
          s.lastNumber = std::max(s.lastNumber, number);
        }
      } else {
        for (;;) {
          if (s.in.size() - s.at < 4) break;
          uint32_t length = 0;
          std::memcpy(&length, s.in.data() + s.at, 4);
          // Waits for the length prefix and the full frame: for 50000 bytes, 50004 must be there.
          // The content is skipped, as just the delivery counts.
          if (s.in.size() - s.at < 4 + length) break;
          s.at += 4 + length;
          ++counts.relayFrames;
        }
      }
      if (s.at * 2 >= s.in.size()) {
        s.in.erase(0, s.at);
        s.at = 0;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Children first, before the application object exists.
  int camPipe[2];
  ::pipe(camPipe);
  // The order of the forks follows what each child needs: the relay gets the cameras' ports, and
  // the subscribers get the relay's port and the server's port, which is chosen before the server
  // itself exists.
  const pid_t cameras = ::fork();
  if (cameras == 0) cameraProcess(camPipe[1]);
  ::close(camPipe[1]);
  std::vector<uint16_t> cameraPorts(kCameras);
  for (auto& p : cameraPorts) readAll(camPipe[0], &p, sizeof p);
  int relayPipe[2];
  ::pipe(relayPipe);
  const pid_t relay = ::fork();
  if (relay == 0) relayProcess(cameraPorts, relayPipe[1]);
  ::close(relayPipe[1]);
  uint16_t relayPort = 0;
  readAll(relayPipe[0], &relayPort, sizeof relayPort);
  const uint16_t serverPort = varnel::testing::freeLoopbackPort();
  std::vector<int16_t> srcIds;
  for (int i = 0; i < kCameras; ++i) srcIds.push_back(static_cast<int16_t>(i + 1));
  int control[2], reply[2];
  ::pipe(control);
  ::pipe(reply);
  const pid_t subscribers = ::fork();
  if (subscribers == 0) subscriberProcess(serverPort, relayPort, srcIds, control[0], reply[1]);

  // The server: its home and registry in a scratch folder.
  const fs::path home = fs::temp_directory_path() / ("varnel-fanout-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("VARNEL_HOME", home.c_str(), 1);
  ::setenv("VARNEL_REGISTRY", (home / "registry.hive").c_str(), 1);
  QCoreApplication app(argc, argv);
  varnel::ServerLogger logger;
  varnel::VarnelTextFilter textFilter;
  varnel::RegUtils reg(home / "registry.hive");
  reg.Registry_Set(varnel::kRegistryRoot, "ListenPort", std::to_string(serverPort));
  reg.Registry_Set(varnel::kRegistryRoot, "ListenAddress", "127.0.0.1");
  reg.Registry_Set(varnel::kRegistryRoot, "FallbackPassword", kPassword);
  reg.Registry_Set(varnel::kRegistryRoot, "DebugLevel", "10");
  // The SrcID values must be those handed to the subscriber process above, as its subscriptions
  // name the sources by them.
  for (int i = 0; i < kCameras; ++i) {
    const std::string key = std::string(varnel::kRegistryRoot) + "Src\\Cam" + std::to_string(i + 1) + "\\";
    reg.Registry_Set(key, "Address", "127.0.0.1");
    reg.Registry_Set(key, "Port", std::to_string(cameraPorts[static_cast<size_t>(i)]));
    reg.Registry_Set(key, "Url", "video.cgi");
    reg.Registry_Set(key, "DBPath", (home / ("cam" + std::to_string(i))).string() + "/");
    reg.Registry_Set(key, "SrcID", std::to_string(srcIds[static_cast<size_t>(i)]));
    reg.Registry_Set(key, "DoSave", "0");
    // No motion detection, as the relay does none (and as the recording
    // benchmark runs): the fake camera's parts are not decodable images, so
    // the detector would fail and log an error line for every frame.
    reg.Registry_Set(key, "DoMD", "0");
    reg.Registry_Set(key, "ViewInterval", "20");
  }
  logger.SetLevel(5);
  logger.SetFilePath((home / "server.log").string());
  varnel::ServerProcess process{logger, textFilter, reg};
  int exitCode = 0;
  {
    // The form lives in this block, so it is destroyed before the child processes are stopped and
    // the scratch folder is removed.
    varnel::MainForm form(process);
    form.ServiceTimer.setEnabled(true);
    form.ServiceTimer_Timer();  // loads everything and listens
    const char go = 'g';
    // Sent after the server listens, because the subscribers connect at once. Their logins are
    // then served by the event loop during the warm-up, outside the measured window.
    writeAll(control[1], &go, 1);
    runEventLoopFor(kWarmup);

    const auto counts = [&] {
      const char c = 'c';
      writeAll(control[1], &c, 1);
      Counts got;
      // The subscribers answer at once; the server keeps serving meanwhile.
      while (true) {
        // Polls without waiting and runs the event loop in between. A plain blocking read would
        // stop the server, which runs in this same thread, while the subscribers may still need it
        // to finish their logins.
        pollfd p{reply[0], POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) break;
        runEventLoopFor(std::chrono::milliseconds(1));
      }
      readAll(reply[0], &got, sizeof got);
      return got;
    };
    // Both ends of the window take the frame counts first and the CPU figures after them, so the
    // delay between the two is much the same and largely cancels out in the differences.
    const Counts c0 = counts();
    const double cpu0 = cpuSecondsSelf();
    const int64_t relay0 = procCpuTicks(relay);
    const auto self0 = procCpuSplit(::getpid());
    const auto relaySplit0 = procCpuSplit(relay);
    const auto t0 = Clock::now();
    runEventLoopFor(kWindow);
    const Counts c1 = counts();
    const double cpu1 = cpuSecondsSelf();
    const int64_t relay1 = procCpuTicks(relay);
    const auto self1 = procCpuSplit(::getpid());
    const auto relaySplit1 = procCpuSplit(relay);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();

    const double serverFrames = static_cast<double>(c1.serverFrames - c0.serverFrames);
    const double relayFrames = static_cast<double>(c1.relayFrames - c0.relayFrames);
    const double serverCpu = cpu1 - cpu0;
    // The relay's CPU time comes in clock ticks; at 100 ticks per second, 250 ticks are 2.5 s.
    const double relayCpu = static_cast<double>(relay1 - relay0) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Uses the measured time rather than kWindow, since waiting for the second count makes the
    // window slightly longer. At exactly 8 s it would be 25600.
    const double expected = static_cast<double>(kCameras) * kSubscribersPerSource * kFps * secs;
    // CPU time per 1000 delivered frames: 2.56 s for 25600 frames gives 0.1 s. With no frames
    // delivered the figure is 0, which also suppresses the ratio line when it is the relay's.
    const double serverPer1000 = serverFrames > 0 ? serverCpu * 1000 / serverFrames : 0;
    const double relayPer1000 = relayFrames > 0 ? relayCpu * 1000 / relayFrames : 0;
    std::printf("live fan-out: %d cameras x %d subscribers, %.0f fps each, %zu-byte frames, %.1f s window\n", kCameras,
                kSubscribersPerSource, static_cast<double>(kFps), kFrameSize, secs);
    std::printf("  expected deliveries  %10.0f\n", expected);
    std::printf("  server: delivered %8.0f  (%.1f/s)  CPU %.3f s  = %.4f s per 1000 frames\n", serverFrames,
                serverFrames / secs, serverCpu, serverPer1000);
    std::printf(
        "          frame numbers skipped %lld (summed over subscribers: frames the engine did not "
        "announce), lost in delivery %lld\n",
        static_cast<long long>(c1.serverGaps - c0.serverGaps),
        static_cast<long long>(c1.deliveryLoss - c0.deliveryLoss));
    std::printf("  relay:  delivered %8.0f  (%.1f/s)  CPU %.3f s  = %.4f s per 1000 frames\n", relayFrames,
                relayFrames / secs, relayCpu, relayPer1000);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("  user/system seconds: server %.2f/%.2f, relay %.2f/%.2f\n",
                static_cast<double>(self1.first - self0.first) / tick,
                static_cast<double>(self1.second - self0.second) / tick,
                static_cast<double>(relaySplit1.first - relaySplit0.first) / tick,
                static_cast<double>(relaySplit1.second - relaySplit0.second) / tick);
    if (serverFrames < 0.9 * expected) {
      // Say why: the engines' own lines.
      std::ifstream log(home / "server.log");
      for (std::string line; std::getline(log, line);) {
        if (line.find("DebugEvent") != std::string::npos) std::printf("    %s\n", line.c_str());
      }
    }
    if (relayPer1000 > 0)
      std::printf("  ratio server/relay CPU per 1000 frames: %.2f (target <= 1.5)\n", serverPer1000 / relayPer1000);

    // Logins per second, on the same server.
    const char l = 'l';
    const double loginCpu0 = cpuSecondsSelf();
    writeAll(control[1], &l, 1);
    // The server accepts and answers these logins from this thread's event loop, so the loop has
    // to keep running until the result arrives.
    while (true) {
      pollfd p{reply[0], POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) break;
      runEventLoopFor(std::chrono::milliseconds(1));
    }
    double perSecond = 0;
    int failed = 0;
    readAll(reply[0], &perSecond, sizeof perSecond);
    readAll(reply[0], &failed, sizeof failed);
    const double loginCpu = cpuSecondsSelf() - loginCpu0;
    std::printf(
        "  logins: %d connections accepted and logged in, %.0f per second (%d failed), server CPU %.3f s "
        "(while still serving the live fan-out)\n",
        kLogins, perSecond, failed, loginCpu);
    // Failed logins are the one result that changes the exit code; a ratio above the target is
    // just printed.
    if (failed > 0) exitCode = 1;
  }
  // The subscribers leave on this command, while the cameras and the relay, which have no control
  // pipe, are ended by a signal. Waiting for the three of them leaves no zombie processes.
  const char q = 'q';
  writeAll(control[1], &q, 1);
  ::kill(cameras, SIGTERM);
  ::kill(relay, SIGTERM);
  ::waitpid(subscribers, nullptr, 0);
  ::waitpid(cameras, nullptr, 0);
  ::waitpid(relay, nullptr, 0);
  // With an error code, a folder that cannot be removed does not throw and leaves the exit code as
  // it is.
  std::error_code ec;
  fs::remove_all(home, ec);
  return exitCode;
}
