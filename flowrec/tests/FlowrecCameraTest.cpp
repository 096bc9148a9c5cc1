// The control against the fake camera on loopback: real sockets, the real
// event loop, short time-outs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "components/recordformat/FrameDataType.h"
#include "flowrec/tests/FlowrecTestSupport.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using testing::ControlHarness;
using tools::FakeCamera;

// Starts a fake camera on a port of its own and prepares settings that point to it. Tests with one
// scenario use the shared harness directly. Those with several cases, or with a hand-moved clock,
// build their own harness and copy these settings, so that each run begins with a fresh control
// and log while the camera keeps counting.
class FlowrecCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam.start());
    h.reg["Address"] = "127.0.0.1";
    h.reg["Port"] = std::to_string(cam.port());
    h.reg["Url"] = "video.cgi";
  }

  // Declared before the harness, so it is destroyed after it and the control goes away while the
  // camera object still exists.
  FakeCamera cam;
  ControlHarness h;
};

// Four of the seven parts become frames: those at index 0, 1, 3 and 5. The keep-alives and the
// unknown type yield none, and the upper-case type must be matched without regard to case.
std::vector<FakeCamera::Part> mixedParts() {
  return {{"image/jpeg", FakeCamera::makeImage(50000, 1)},
          {"text/plain", "hello\r\nworld"},
          {"text/keepalive", ""},
          {"image/jpeg", FakeCamera::makeImage(700, 2)},
          {"application/x-unknown", "dropped"},
          {"IMAGE/JPEG", FakeCamera::makeImage(5000, 3)},
          {"text/keepalive", ""}};  // closes the part before it
}

TEST_F(FlowrecCameraTest, StreamedFramesArriveWithTheirBytesTypesNumbersAndStamps) {
  using LB = FakeCamera::LineBreak;
  for (LB lb : {LB::kCrLf, LB::kLf, LB::kBare}) {
    for (size_t chunk : {size_t{0}, size_t{1000}, size_t{1}}) {
      ControlHarness run;
      run.reg = h.reg;
      // Each run gets its own directory, so the nine combinations do not share stored data.
      run.reg["DBPath"] = run.dir.string() + "/";
      cam.options.parts = mixedParts();
      cam.options.lineBreak = lb;
      cam.options.chunkSize = chunk;
      if (chunk == 1) {  // byte by byte: keep it short
        cam.options.parts = {{"image/jpeg", FakeCamera::makeImage(700, 4)}, {"text/plain", "hello\r\nworld"}};
      }
      run.relaxTimeouts();
      // The camera outlives the runs and its request list keeps growing, so this run's first
      // request is found at the old size.
      const size_t requestsBefore = cam.requests().size();
      run.start();
      const size_t expected = chunk == 1 ? 1 : 4;  // a part closes only with the next boundary
      ASSERT_TRUE(run.waitFor([&] { return run.filter->seen.size() >= expected; }))
          << static_cast<int>(lb) << " chunk " << chunk;
      const auto& seen = run.filter->seen;
      EXPECT_EQ(seen[0].type, 1);
      // Comparing inside EXPECT_TRUE keeps 50000 bytes of binary out of the failure message, which
      // shows the sizes instead.
      EXPECT_TRUE(seen[0].data == cam.options.parts[0].body) << seen[0].data.size() << " " << seen.size();
      if (expected > 1) {
        EXPECT_EQ(seen[1].type, 2);
        EXPECT_EQ(seen[1].data, "hello\r\nworld");
        EXPECT_EQ(seen[2].type, 1);
        // Frame and part indexes drift apart here: the keep-alive at 2 and the unknown type at 4
        // produce no frame, so frames 2 and 3 come from parts 3 and 5.
        EXPECT_TRUE(seen[2].data == cam.options.parts[3].body);
        EXPECT_TRUE(seen[3].data == cam.options.parts[5].body);
      }
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].number, static_cast<int32_t>(i + 1));
        if (i > 0) {
          // Dates count days and times count seconds of the day, so a step over midnight still
          // gives a positive gap. From 86399.5 on one day to 0.25 on the next it is 86400 + 0.25 -
          // 86399.5 = 0.75.
          const double gap = (seen[i].date - seen[i - 1].date) * 86400 + seen[i].time - seen[i - 1].time;
          EXPECT_GT(gap, 0.0);  // strictly increasing
        }
      }
      ASSERT_GT(cam.requests().size(), requestsBefore);
      EXPECT_EQ(cam.requests()[requestsBefore], "GET /video.cgi\r\n\r\n");
      EXPECT_EQ(run.rec->GetUrl(), "/video.cgi");
      EXPECT_EQ(run.rec->connState(), Flowrec::kReadingParts);
      EXPECT_TRUE(run.logged("Connected. Sending URL..."));
      if (chunk != 1) {
        // The 50 KB part outgrew the first 10000 bytes of input buffer.
        bool grew = false;
        for (const auto& [level, text] : run.log) {
          // Searching backwards from position 0 can match just at the start, which makes this a
          // prefix test. The prefix is 28 characters long, so the number begins at index 28 below,
          // and stoi stops at the space before "bytes.".
          if (text.rfind("Preallocating input buffer: ", 0) == 0) {
            grew = true;
            EXPECT_EQ(level, 5);
            EXPECT_EQ(text.substr(text.size() - 7), " bytes.");
            EXPECT_GT(std::stoi(text.substr(28)), 10000);
          }
        }
        EXPECT_TRUE(grew);
      }
      run.rec->ReleaseNGN();
    }
  }
}

TEST_F(FlowrecCameraTest, BasicAuthenticationIsSentAsOneLine) {
  // The long pair makes 40 + 1 + 40 = 81 bytes, or 108 Base64 characters. That is more than the 76
  // after which the project's encoder breaks the line, and a CR LF inside the value would split
  // the header. Its expected text is left empty, so that case is checked against OpenSSL alone.
  struct Case {
    std::string user, password, encoded;
  } cases[] = {
      {"user", "pass", "dXNlcjpwYXNz"},
      {"user", "", "dXNlcjo="},
      {"", "pass", "OnBhc3M="},
      {std::string(40, 'u'), std::string(40, 'p'), ""},  // longer than one Base64 line
  };
  // OpenSSL's encoder writes one line without breaks.
  const auto openSsl = [](const std::string& bytes) {
    // Four characters for every started group of three bytes, plus one for the terminating NUL
    // that EVP_EncodeBlock writes. "user:pass" has 9 bytes and needs 12 + 1. The resize below cuts
    // the NUL off again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  };
  for (const auto& c : cases) {
    ControlHarness run;
    run.reg = h.reg;
    run.reg["UserName"] = c.user;
    run.reg["Password"] = c.password;
    cam.options.user = c.user;
    cam.options.password = c.password;
    // The second image is there for its boundary, which closes the first one so that a frame
    // arrives.
    cam.options.parts = {{"image/jpeg", "A"}, {"image/jpeg", "B"}};
    // Requests from earlier cases stay in the camera's list, so this marks where the present case
    // begins.
    const size_t before = cam.requests().size();
    run.relaxTimeouts();
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.filter->seen.empty(); })) << c.user;
    const std::string& request = cam.requests()[before];
    const std::string encoded = openSsl(c.user + ":" + c.password);
    // The fixed strings check the helper itself, so the request is not compared with an unverified
    // reference.
    if (!c.encoded.empty()) {
      EXPECT_EQ(encoded, c.encoded);
    }
    EXPECT_EQ(request, "GET /video.cgi\r\nAuthorization: Basic " + encoded + "\r\n\r\n");
    run.rec->ReleaseNGN();
  }
}

TEST_F(FlowrecCameraTest, WrongCredentialsGiveNoStreamAndAReconnect) {
  cam.options.user = "user";
  cam.options.password = "right";
  cam.options.parts = {{"image/jpeg", "A"}};
  h.reg["UserName"] = "user";
  h.reg["Password"] = "wrong";
  h.start();
  // A 401 page is no multipart header; the camera closes after it.
  ASSERT_TRUE(h.waitFor([&] { return cam.connectionCount() >= 2; }));
  EXPECT_TRUE(h.filter->seen.empty());
  // Either the camera's close or the header time-out may be noticed first, and both end in a
  // reconnect, so one of the two messages is enough.
  EXPECT_TRUE(h.logged("WinSock.Close") || h.logged("Process header timeout."));
}

TEST_F(FlowrecCameraTest, PollingTakesOneImagePerRequest) {
  h.reg["Streaming"] = "0";
  cam.options.streaming = false;
  cam.options.parts = {{"image/jpeg", FakeCamera::makeImage(3000, 7)}, {"image/jpeg", FakeCamera::makeImage(10, 8)}};
  h.relaxTimeouts();
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.filter->seen.size() >= 3; }));
  const auto& seen = h.filter->seen;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].type, 1);
    // The camera hands out its two images in turn, so the third request gets the first image
    // again.
    EXPECT_TRUE(seen[i].data == cam.options.parts[i % 2].body) << i;
    // Numbers run on from 1 to 3 although each image has a connection of its own. A streaming
    // source starts again at 1 after a reconnect.
    EXPECT_EQ(seen[i].number, static_cast<int32_t>(i + 1));
  }
  EXPECT_GE(cam.connectionCount(), 3);
  EXPECT_EQ(cam.requests()[0], "GET /video.cgi\r\n\r\n");
  EXPECT_FALSE(h.logged("Connected. Sending URL..."));  // only streaming sources say so
  h.rec->ReleaseNGN();
  // Taken after the release, so that connections made before it do not count against the check
  // below.
  const int connections = cam.connectionCount();
  // A condition that never holds makes waitFor use its full time, which gives a stray request the
  // chance to show up.
  ControlHarness::waitFor([] { return false; }, 200);
  EXPECT_EQ(cam.connectionCount(), connections);  // released: no further request
}

TEST_F(FlowrecCameraTest, PollingKeepsQueuedImagesAcrossRequests) {
  h.reg["Streaming"] = "0";
  // With saving on, frames stay in the queue, so the test can see that a new request does not
  // discard images from earlier ones.
  h.reg["DoSave"] = "1";
  h.reg["ViewInterval"] = "10";
  cam.options.streaming = false;
  cam.options.parts = {{"image/jpeg", "one"}, {"image/jpeg", "two"}, {"image/jpeg", "three"}};
  h.relaxTimeouts();
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameQueue().count() >= 3; }));
  EXPECT_EQ(h.rec->frameQueue().item(0)->dataView(), "one");
  EXPECT_EQ(h.rec->frameQueue().item(2)->dataView(), "three");
  // The interval between requests comes from the ViewInterval setting.
  EXPECT_EQ(h.rec->pollInterval(), 10);
}

TEST_F(FlowrecCameraTest, PollingAnswerOtherThan2xxStillBecomesAnImage) {
  h.reg["Streaming"] = "0";
  cam.options.streaming = false;
  cam.options.status = "404 Not Found";
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return !h.filter->seen.empty(); }));
  // The body is HTML, yet the frame has the JPEG type. In polling the answer's status does not
  // decide whether a frame is made, and the status line and headers are not part of its data.
  EXPECT_EQ(h.filter->seen[0].type, 1);
  EXPECT_EQ(h.filter->seen[0].data, "<html>404 Not Found</html>");
}

TEST_F(FlowrecCameraTest, MisbehavingCamerasGetTheTimeOutsAndReconnects) {
  // The time-outs run on a clock moved by hand: each comes exactly when its
  // time has passed since the control reached the state it guards.
  using M = FakeCamera::Misbehaviour;
  using T = Flowrec::Timeouts;
  // Each case names its time-out through a pointer to member, so the wait is read from the running
  // control and the test holds no copy of the value.
  struct Case {
    M misbehaviour;
    std::string message;
    int16_t state;     // where the control waits for the camera
    int32_t T::*wait;  // the time-out of that state
  } cases[] = {
      {M::kSilent, "URL timeout.", Flowrec::kRequestSent, &T::request},
      {M::kNoBoundary, "Process header timeout.", Flowrec::kReadingHeader, &T::header},
      {M::kStallAfterHeader, "Process part timeout.", Flowrec::kReadingParts, &T::part},
      {M::kStallMidPart, "Process part timeout.", Flowrec::kReadingParts, &T::part},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Only the time-outs follow this clock; the sockets remain real. The start is day 46000 at
    // 36000 seconds, which is ten in the morning. A new clock per case keeps time moved in one
    // case out of the next.
    const auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 36000.0});
    ControlHarness run{clock};
    run.reg = h.reg;
    cam.options.misbehaviour = c.misbehaviour;
    cam.options.parts = {{"image/jpeg", FakeCamera::makeImage(20000, 1)}};
    const int connections = cam.connectionCount();
    run.start();
    // This waits in real time for the socket traffic. The manual clock stands still meanwhile, so
    // no time-out can expire early and the wait below counts from a known moment.
    ASSERT_TRUE(run.waitFor([&] { return run.rec->connState() == c.state; }));
    // The member access binds before the subtraction, so this is the chosen time-out less one. The
    // remaining unit is run further down, which pins the expiry to the exact tick.
    clock->runFor(run.rec->timeouts.*c.wait - 1);
    EXPECT_FALSE(run.logged(c.message));
    EXPECT_EQ(run.count("Connecting to the source."), 1);
    clock->runFor(1);
    ASSERT_TRUE(run.logged(c.message));
    // A full reconnect follows at once: a new "Connecting" and a new connection.
    EXPECT_GT(run.find("Connecting to the source.", static_cast<size_t>(run.find(c.message))), run.find(c.message));
    // The count carries over from earlier cases. Two more are needed: the connection that stalled
    // and the one that replaced it.
    ASSERT_TRUE(run.waitFor([&] { return cam.connectionCount() >= connections + 2; }));
    // No boundary closed the unfinished part, so its bytes must not reach the filter as a frame.
    EXPECT_TRUE(run.filter->seen.empty());
    run.rec->ReleaseNGN();
  }
}

TEST_F(FlowrecCameraTest, CameraClosingMidPartIsReconnectedAfterTheShortDelay) {
  const auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 36000.0});
  ControlHarness run{clock};
  run.reg = h.reg;
  cam.options.misbehaviour = FakeCamera::Misbehaviour::kCloseMidPart;
  cam.options.parts = {{"image/jpeg", FakeCamera::makeImage(20000, 1)}};
  const int connections = cam.connectionCount();
  run.start();
  ASSERT_TRUE(run.waitFor([&] { return run.logged("WinSock.Close"); }));
  // A close by the camera leads to a wait, unlike the request, header and part time-outs, which
  // reconnect at once.
  EXPECT_EQ(run.rec->connState(), Flowrec::kWaitingToReconnect);
  clock->runFor(run.rec->timeouts.shortReconnectDelay - 1);
  EXPECT_EQ(run.count("Connecting to the source."), 1);
  clock->runFor(1);
  // The count goes from 1 to 2 on the last tick of the delay, so the reconnect comes neither early
  // nor late.
  EXPECT_EQ(run.count("Connecting to the source."), 2);
  ASSERT_TRUE(run.waitFor([&] { return cam.connectionCount() >= connections + 2; }));
  // Checked after the second connection, so it also shows that the half image was not passed on
  // when the control reconnected.
  EXPECT_TRUE(run.filter->seen.empty());
  run.rec->ReleaseNGN();
}

TEST_F(FlowrecCameraTest, RefusedConnectionWaitsTheLongDelay) {
  // The settings still hold the port, but nothing listens there any more, so the loopback connect
  // is refused.
  cam.stop();
  const auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 36000.0});
  ControlHarness run{clock};
  run.reg = h.reg;
  run.start();
  ASSERT_TRUE(run.waitFor([&] { return run.rec->connState() == Flowrec::kWaitingToReconnect; }));
  ASSERT_FALSE(run.log.empty());
  bool errorSeen = false;
  for (const auto& [level, text] : run.log) {
    // 10061 is the Winsock number for a refused connection, and the log carries it although the
    // sockets here are POSIX ones. Matching the prefix leaves the description free to vary.
    if (text.rfind("WinSock.Error: Number=10061, Description=", 0) == 0) {
      errorSeen = true;
      EXPECT_EQ(level, 10);
    }
  }
  EXPECT_TRUE(errorSeen);
  // A refused connect waits the long delay, while a stream that was up and then closed waits the
  // short one.
  EXPECT_EQ(run.rec->timeoutTimerInterval(), run.rec->timeouts.longReconnectDelay);
  clock->runFor(run.rec->timeouts.longReconnectDelay - 1);
  EXPECT_EQ(run.count("Connecting to the source."), 1);
  clock->runFor(1);
  EXPECT_EQ(run.count("Connecting to the source."), 2);
  run.rec->ReleaseNGN();
}

// A loopback listener whose accept queue is full: the kernel drops further
// connection requests, so a connect to it stays pending.
class FullListener {
 public:
  // Any failure during set-up returns with full() still false, so a test must check full() before
  // it relies on the port.
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the address is zero, so the kernel picks a free one at bind, and getsockname
    // then reads it back into the same structure.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Connect until one request is left pending.
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, so that connect returns at once and the poll below decides whether the
      // connection was completed.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // The descriptors stay open until the destructor. Closing one early could free a place in
      // the queue and let the control's connect succeed.
      fillers_.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      pollfd p{fd, POLLOUT, 0};
      // A result of 0 means that the socket did not become writable within 300 ms, so its connect
      // is pending and the queue is full. Any other result leads to another attempt, up to eight
      // in total.
      if (::poll(&p, 1, 300) == 0) {
        full_ = true;
        return;
      }
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool full() const { return full_; }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

TEST_F(FlowrecCameraTest, ConnectThatNeverCompletesTimesOutAndWaitsTheLongDelay) {
  // Lives until the end of the test, which keeps the queue full for the second connect as well.
  FullListener listener;
  ASSERT_TRUE(listener.full());
  const auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 36000.0});
  ControlHarness run{clock};
  run.reg = h.reg;
  run.reg["Port"] = std::to_string(listener.port());
  run.start();
  // Checked without waiting, since start must return with the connect still pending and its timer
  // already running.
  ASSERT_EQ(run.rec->connState(), Flowrec::kConnecting);
  ASSERT_TRUE(run.rec->timeoutTimerEnabled());
  clock->runFor(run.rec->timeouts.connect - 1);
  EXPECT_FALSE(run.logged("Connect timeout."));
  clock->runFor(1);
  ASSERT_TRUE(run.logged("Connect timeout."));
  // Log entries are pairs of level and text, so first is the level of the time-out message.
  EXPECT_EQ(run.log[static_cast<size_t>(run.find("Connect timeout."))].first, 5);
  EXPECT_EQ(run.rec->connState(), Flowrec::kWaitingToReconnect);
  EXPECT_TRUE(run.rec->timeoutTimerEnabled());
  EXPECT_EQ(run.rec->timeoutTimerInterval(), run.rec->timeouts.longReconnectDelay);
  // Still one: after a connect time-out the control waits before it tries again.
  EXPECT_EQ(run.count("Connecting to the source."), 1);
  // After the wait a connect from scratch, which times out again.
  clock->runFor(run.rec->timeouts.longReconnectDelay);
  EXPECT_EQ(run.count("Connecting to the source."), 2);
  // The clock stopped exactly at the end of the delay, so the second connect has begun but used
  // none of its own time yet.
  EXPECT_EQ(run.count("Connect timeout."), 1);
  clock->runFor(run.rec->timeouts.connect);
  EXPECT_EQ(run.count("Connect timeout."), 2);
  // The control ends the attempt itself, so the log must show a time-out and no socket error.
  for (const auto& [level, text] : run.log) EXPECT_EQ(text.rfind("WinSock.Error", 0), std::string::npos) << text;
  run.rec->ReleaseNGN();
  EXPECT_EQ(run.rec->connState(), Flowrec::kIdle);
  EXPECT_FALSE(run.rec->timeoutTimerEnabled());
}

TEST_F(FlowrecCameraTest, WithoutFiltersEveryFrameStaysAsItArrived) {
  cam.options.parts = mixedParts();
  h.reg["DoSave"] = "1";
  // Covers both a control that was given no filter chain and one whose chain holds no filters.
  for (const bool emptyChain : {false, true}) {
    ControlHarness run;
    run.reg = h.reg;
    run.relaxTimeouts();
    // The steps are called one by one here, because the empty chain has to be set after
    // PrepareEngine and before Connect.
    run.rec->InitEngineFromReg("Cam1", "Software\\Brenvik\\Varnel2\\");
    run.rec->PrepareEngine();
    if (emptyChain) run.rec->setFilterChain(std::make_shared<VarnelFrameFilterChain>());
    run.rec->Connect();
    // The placeholder, then four frames; the last one stays current.
    ASSERT_TRUE(run.waitFor([&] { return run.rec->frameNumber() >= 4; })) << emptyChain;
    const auto& queue = run.rec->frameQueue();
    // The placeholder is not among the four: the item at index 0 already carries frame number 1.
    ASSERT_EQ(queue.count(), 4) << emptyChain;
    const std::pair<uint8_t, std::string> expected[] = {
        {FrameDataType::kJpegImage, cam.options.parts[0].body},
        {FrameDataType::kText, cam.options.parts[1].body},
        {FrameDataType::kJpegImage, cam.options.parts[3].body},
        {FrameDataType::kJpegImage, cam.options.parts[5].body},
    };
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(queue.item(i)->getDataType(), expected[i].first) << i;
      EXPECT_TRUE(queue.item(i)->dataView() == expected[i].second) << i;
      EXPECT_EQ(queue.item(i)->getFrameNumber(), i + 1);
    }
    // The newest frame is current and in the queue at the same time, which is why the count is
    // four and not three.
    EXPECT_EQ(run.rec->currentFrame(), queue.item(3));
    run.rec->ReleaseNGN();
  }
}

TEST_F(FlowrecCameraTest, ReleaseDuringAWaitOrAConnectStaysReleased) {
  // During the wait before a reconnect.
  cam.stop();
  const auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 36000.0});
  ControlHarness run{clock};
  run.reg = h.reg;
  run.start();
  ASSERT_TRUE(run.waitFor([&] { return run.rec->connState() == Flowrec::kWaitingToReconnect; }));
  run.rec->ReleaseNGN();
  EXPECT_TRUE(run.rec->IsFree());
  EXPECT_EQ(run.rec->connState(), Flowrec::kIdle);
  EXPECT_FALSE(run.rec->timeoutTimerEnabled());
  // Taken after the release, so the check below sees just what happens afterwards.
  const int connecting = run.count("Connecting to the source.");
  // Twice the long delay, so a reconnect timer left running would have expired by the end.
  clock->runFor(run.rec->timeouts.longReconnectDelay * 2);
  EXPECT_EQ(run.count("Connecting to the source."), connecting);
  EXPECT_EQ(run.rec->connState(), Flowrec::kIdle);
}

TEST_F(FlowrecCameraTest, ReleaseFromAHandlerInsideTheConnectSendsNothing) {
  // The two messages are logged at different depths of the connect: one as it begins, the other
  // when the connection is up but the request has not been sent. After each, the control must
  // notice that it was released and stop.
  for (const std::string trigger : {"Connecting to the source.", "Connected. Sending URL..."}) {
    ControlHarness run;
    run.reg = h.reg;
    cam.options.parts = {{"image/jpeg", "A"}, {"image/jpeg", "B"}};
    const size_t requests = cam.requests().size();
    bool released = false;
    run.onDebug = [&](uint8_t, const std::string& text) {
      // The handler runs inside the control's own logging call, so the release happens in the
      // middle of the connect. The flag limits it to one call, even if the text is logged again.
      if (text == trigger && !released) {
        released = true;
        run.rec->ReleaseNGN();
      }
    };
    run.start();
    ControlHarness::waitFor([] { return false; }, 500);
    EXPECT_TRUE(released) << trigger;
    EXPECT_TRUE(run.rec->IsFree()) << trigger;
    EXPECT_EQ(run.rec->connState(), Flowrec::kIdle) << trigger;
    EXPECT_FALSE(run.rec->timeoutTimerEnabled()) << trigger;
    // In the second round the connection already exists, so the number of requests is what shows
    // that nothing was sent.
    EXPECT_EQ(cam.requests().size(), requests) << trigger;
    EXPECT_TRUE(run.filter->seen.empty()) << trigger;
  }
}

TEST_F(FlowrecCameraTest, GarbageBetweenPartsIsSkipped) {
  cam.options.misbehaviour = FakeCamera::Misbehaviour::kGarbageBetweenParts;
  cam.options.parts = mixedParts();
  h.relaxTimeouts();
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.filter->seen.size() >= 4; }));
  // Bytes before a boundary belong to the part before it; the parts still
  // come one by one, each with its own body in front.
  for (size_t i : {0, 3}) {
    // Frame 0 comes from part 0 and frame 3 from part 5, as the parts between them include two
    // that give no frame. Only the start of the data is compared, because garbage may follow the
    // body.
    const std::string& body = cam.options.parts[i == 0 ? 0 : 5].body;
    EXPECT_EQ(h.filter->seen[i].data.compare(0, body.size(), body), 0) << i;
  }
}

TEST_F(FlowrecCameraTest, OversizedPartClearsTheBufferAndTheStreamGoesOn) {
  // The big part is dropped, and "last" supplies the boundary that closes "after". That makes two
  // frames to wait for, not four.
  cam.options.parts = {{"image/jpeg", "before"},
                       {"image/jpeg", std::string(10'500'000, 'x')},
                       {"image/jpeg", "after"},
                       {"image/jpeg", "last"}};
  h.relaxTimeouts();
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.filter->seen.size() >= 2; }, 20000));
  EXPECT_EQ(h.filter->seen[0].data, "before");
  EXPECT_EQ(h.filter->seen[1].data, "after");
  EXPECT_TRUE(h.logged("Input buffer exceeds limit. Buffer cleared."));
  // The capacity is checked after the flood, so it shows that the buffer did not keep a size above
  // the limit.
  EXPECT_LE(h.rec->input().capacity(), CameraInput::kLimit);
}

TEST_F(FlowrecCameraTest, OversizedHeaderIsDroppedAtTheLimit) {
  cam.options.misbehaviour = FakeCamera::Misbehaviour::kOversizedHeader;
  cam.options.parts = {{"image/jpeg", "A"}, {"image/jpeg", "B"}};
  // The header time-out is raised so that the size limit, and not the clock, is what ends the
  // filler.
  h.rec->timeouts.header = 20000;
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.logged("Input buffer exceeds limit. Buffer cleared."); }, 20000));
  EXPECT_LE(h.rec->input().capacity(), CameraInput::kLimit);
  // Only the filler went with the buffer; the Content-Type line after it
  // still starts the stream.
  ASSERT_TRUE(h.waitFor([&] { return !h.filter->seen.empty(); }));
  EXPECT_EQ(h.filter->seen[0].data, "A");
}

TEST_F(FlowrecCameraTest, UnreadableEventListReconnects) {
  // One entry: length, date, time, text.
  const auto entry = [](int32_t length, double date, double time) {
    // The length does not count its own four bytes: 8 + 8 + 4 = 20 is right for an entry made
    // here, and 21 reaches one byte past the end.
    std::string bytes(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(&date), 8);
    bytes.append(reinterpret_cast<const char*>(&time), 8);
    return bytes + "txt!";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each list breaks one rule. The last three begin with a valid entry, so reading has to check
  // the later ones too. The final case declares 15 bytes, one fewer than the 16 that date and time
  // take. A time of 86400 is already the next midnight.
  const std::pair<std::string, std::string> cases[] = {
      {"no event", "abc"},
      {"date not a number", entry(20, nan, 0)},
      {"date beyond 9999", entry(20, 1e300, 0)},
      {"date before 1899", entry(20, -1, 0)},
      {"time past midnight", entry(20, 45000, 86400)},
      {"negative length", entry(20, 45000, 0) + entry(-1, 45000, 1)},
      {"length past the end", entry(20, 45000, 0) + entry(21, 45000, 1)},
      {"entry shorter than an event", entry(20, 45000, 0) + std::string("\x0f\0\0\0", 4) + std::string(15, 'x')},
  };
  for (const auto& [name, list] : cases) {
    ControlHarness run;
    run.reg = h.reg;
    // The image after the list supplies the boundary that closes it, which is when the list gets
    // read.
    cam.options.parts = {{"text/x-varnel-event-list", list}, {"image/jpeg", "next"}};
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.logged("Handling of a new frame failed... Reconnecting"); })) << name;
    // The failure leads straight to a second connect, without the delay that follows a close.
    EXPECT_GE(run.count("Connecting to the source."), 2) << name;
    EXPECT_TRUE(run.filter->seen.empty()) << name;  // no filter runs for it
    run.rec->ReleaseNGN();
  }
}

TEST_F(FlowrecCameraTest, OpenEventListIsClosedBeforeItGrowsTooLarge) {
  // Each text is 409600 bytes, so an entry with its length, date and time takes 409620.
  const std::string text(400 * 1024, 't');                     // no paper cut
  cam.options.parts = {{"text/x-varnel-event", "first\x1bi"},  // leaves the placeholder behind
                       {"text/x-varnel-event", text},
                       {"text/x-varnel-event", text},
                       {"text/x-varnel-event", text},
                       {"text/keepalive", ""}};
  h.reg["DoSave"] = "1";
  h.relaxTimeouts();
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.rec->frameNumber() == 4; }));
  // The list of two texts went to the queue; the third text opened a new one.
  ASSERT_EQ(h.rec->frameQueue().count(), 2);
  const auto closed = h.rec->frameQueue().item(1);
  EXPECT_EQ(closed->getDataType(), FrameDataType::kEventList);
  // Two whole entries, 819240 bytes. The list is closed between events, so no text is cut in two.
  EXPECT_EQ(closed->getDataLength(), 2 * static_cast<int32_t>(4 + 16 + text.size()));
  EXPECT_EQ(h.rec->currentFrame()->getDataLength(), static_cast<int32_t>(4 + 16 + text.size()));
  // The list in progress is not marked complete, since later events may still be added to it.
  EXPECT_FALSE(h.rec->currentFrame()->hasSaveFlag(VarnelFrame::kSaveComplete));
}

TEST_F(FlowrecCameraTest, StreamClosedByTheCameraIsReconnectedAfterTheShortDelay) {
  cam.options.parts = {{"image/jpeg", "A"}, {"image/jpeg", "B"}};
  cam.options.closeAfterParts = true;
  h.start();
  ASSERT_TRUE(h.waitFor([&] { return h.logged("WinSock.Close"); }));
  EXPECT_EQ(h.rec->connState(), Flowrec::kWaitingToReconnect);
  // The stream had been running, so the short delay applies and not the one for a refused connect.
  EXPECT_EQ(h.rec->timeoutTimerInterval(), h.rec->timeouts.shortReconnectDelay);
  ASSERT_TRUE(h.waitFor([&] { return cam.connectionCount() >= 2; }));
  // One connection yields at most two frames here, so the frame at index 2 belongs to a later one.
  ASSERT_TRUE(h.waitFor([&] { return h.filter->seen.size() >= 4; }));
  // Every connect numbers afresh.
  EXPECT_EQ(h.filter->seen[2].number, 1);
}

}  // namespace
}  // namespace varnel
