// Players over their whole life through the protocol: progress and cancel,
// an owner that goes away in the middle of a search or a graph, another
// request taking the freed track meanwhile, many players opened and closed,
// refusals of tracks that are not the requester's, the track bound, and
// back-pressure on frame replies. The server holds a long synthetic
// recording in its archive and plays it as a file track.

#include <gtest/gtest.h>

#include "platform/Timer.h"
#include "server/tests/PlaybackTestSupport.h"
#include "server/tests/SyntheticRecording.h"

namespace varnel {
namespace {

using namespace testing;

constexpr int32_t kDay = 46000;
constexpr int32_t kDate = 20251209;  // day 46000
constexpr int kFrames = 20000;
constexpr size_t kBigFrame = 300000;

std::string text(int i) { return "RECEIPT " + std::to_string(i) + " total " + std::to_string(i % 100) + " EUR"; }

class PlaybackLife : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<PlaybackServer>(freeLoopbackPort(), false);
    {
      SyntheticRecording rec(server->archive().string() + "/");
      rec.newFile(kDay, 10 * 3600);
      for (int i = 0; i < kFrames; ++i) {
        const double t = 10 * 3600 + i * 0.1;
        if (i % 5000 == 7) {
          rec.add(1, std::string(kBigFrame, static_cast<char>('a' + i % 26)), kDay, t, 40);
        } else {
          rec.add(2, text(i), kDay, t, static_cast<uint8_t>(i % 101));
        }
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(server->archive())) {
      if (e.path().extension() == ".id2") code = "ARC\\\\" + e.path().stem().string();
    }
    ASSERT_FALSE(code.empty());
  }

  // A logged-in owner with a player on the recording; its track id.
  int16_t openFilePlayer(PlaybackClient& owner) {
    EXPECT_TRUE(owner.loggedIn);
    const ParamMessage reply = owner.openPlayer("", {code});
    EXPECT_EQ(CharsToInteger(reply.GetField(5, "")), 1);
    return trackId(reply, 1);
  }

  ParamMessage count(int16_t track, int16_t filters) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0027");
    m.SetField(2, td(kDate, 0));
    m.SetField(3, td(kDate + 1, 0));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    m.SetField(7, IntegerToChars(filters));
    for (int32_t k = 1; k <= filters; ++k) m.SetField(99 + k, "total");
    return m;
  }

  // Nothing of any player is left: no live player, no busy element, no
  // timer, no queued or running job.
  void expectNothingLeft() {
    Players& players = server->players();
    EXPECT_TRUE(platform::runEventLoopUntil([&] { return players.livePlayers() == 0; }, kWait));
    EXPECT_EQ(players.busyElements(), 0);
    for (int32_t e = 1; e <= players.rewindleUpperBound(); ++e) {
      const Rewindle& r = *players.element(e);
      EXPECT_FALSE(r.timer1Enabled()) << e;
      EXPECT_FALSE(r.jobQueued()) << e;
      EXPECT_EQ(r.busyKind(), 0) << e;
      EXPECT_EQ(r.intervalMS(), 0) << e;
    }
  }

  std::unique_ptr<PlaybackServer> server;
  std::string code;
};

// Runs a step at every pass of the event loop, also inside a handler or a
// job that lets events run.
class EveryPass {
 public:
  explicit EveryPass(std::function<void()> step) {
    timer_.setInterval(1);
    timer_.onTimer = std::move(step);
    timer_.setEnabled(true);
  }

 private:
  platform::Timer timer_;
};

TEST_F(PlaybackLife, ProgressReachesTheOwnerAndCancelEndsTheCount) {
  PlaybackClient owner(server->port);
  const int16_t track = openFilePlayer(owner);
  Rewindle& element = *server->players().element(track - 10000);
  // A full count first: every frame holds the word once.
  ASSERT_TRUE(owner.send(count(track, 3)));
  ParamMessage r;
  ASSERT_TRUE(owner.nextCode(r, "0028", std::chrono::seconds(60)));
  ASSERT_EQ(CharsToInteger(r.GetField(7, "")), 3);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(CharsToLong(r.GetField(99 + k, "")), kFrames - 4);

  // While the next count runs, the engine's progress ticks are driven here
  // and the cancel goes out once progress has moved.
  bool cancelled = false;
  EveryPass pass([&] {
    if (element.busyKind() == 0 || cancelled) return;
    element.Timer1_Timer();
    if (element.progress() > 0) {
      ParamMessage cancel;
      cancel.SetField(FIELD_MESSAGE, "0025");
      owner.send(cancel);
      cancelled = true;
    }
  });
  ASSERT_TRUE(owner.send(count(track, 300)));
  std::vector<int> progress;
  for (;;) {
    ASSERT_TRUE(owner.next(r, std::chrono::seconds(120)));
    const std::string got = r.GetField(FIELD_MESSAGE, "");
    if (got == "0014") progress.push_back(static_cast<uint8_t>(r.GetField(4, "?")[0]));
    if (got == "0028") break;
  }
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.back(), 0);
  EXPECT_LE(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_EQ(CharsToInteger(r.GetField(7, "")), 300);
  EXPECT_LT(CharsToLong(r.GetField(100, "")), kFrames - 4);  // ended early
}

TEST_F(PlaybackLife, AnOwnerClosingMidCountFreesItsPlayerAndElements) {
  auto owner = std::make_unique<PlaybackClient>(server->port);
  const int16_t track = openFilePlayer(*owner);
  PlaybackClient viewer(server->port);
  ASSERT_TRUE(viewer.subscribe(track));
  ParamMessage m;
  ASSERT_TRUE(viewer.nextCode(m, "0004"));
  Rewindle& element = *server->players().element(track - 10000);
  bool closed = false;
  EveryPass pass([&] {
    if (element.busyKind() != 0 && !closed) {
      owner->close();
      closed = true;
    }
  });
  ASSERT_TRUE(owner->send(count(track, 300)));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return closed && server->players().livePlayers() == 0; },
                                          std::chrono::seconds(60)));
  EXPECT_TRUE(viewer.waitClosed());  // the track's subscriber goes with it
  expectNothingLeft();
  EXPECT_TRUE(server->logHas("ClosePlayer("));
}

// While a graph is being built, its owner goes away and another client
// opens a player on the same recording, which may take the freed element:
// the graph's request ends without a word, the newcomer is served.
TEST_F(PlaybackLife, AGraphWhoseTrackWentToAnotherPlayerEndsSilently) {
  auto a = std::make_unique<PlaybackClient>(server->port);
  const int16_t track = openFilePlayer(*a);
  PlaybackClient b(server->port);
  ASSERT_TRUE(b.loggedIn);
  Rewindle& element = *server->players().element(track - 10000);
  bool done = false;
  EveryPass pass([&] {
    if (element.busyKind() != 1 || done) return;
    a->close();
    ParamMessage open;
    open.SetField(FIELD_MESSAGE, "0005");
    open.SetField(2, "");
    open.SetField(3, IntegerToChars(static_cast<int16_t>(code.size())) + code);
    b.send(open);
    done = true;
  });
  ParamMessage graph;
  graph.SetField(FIELD_MESSAGE, "0008");
  graph.SetField(FIELD_NGN_ID, IntegerToChars(track));
  graph.SetField(6, std::string(1, '\x01'));
  graph.SetField(7, IntegerToChars(1000));
  graph.SetField(8, DoubleToChars(kDay + 10.0 / 24));
  graph.SetField(9, DoubleToChars(kDay + 11.0 / 24));
  ASSERT_TRUE(a->send(graph));
  ParamMessage m;
  ASSERT_TRUE(b.nextCode(m, "0006", std::chrono::seconds(60)));
  ASSERT_TRUE(done);
  const int16_t newTrack = trackId(m, 1);
  // The newcomer's player works; nothing of the old request reached it.
  ParamMessage request;
  request.SetField(FIELD_MESSAGE, "0029");
  request.SetField(2, td(kDate, 100000000));
  request.SetField(FIELD_NGN_ID, IntegerToChars(newTrack));
  ASSERT_TRUE(b.send(request));
  ASSERT_TRUE(b.next(m));
  EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0030");
  EXPECT_EQ(m.GetField(2, ""), text(0));
  EXPECT_FALSE(server->logHas("failed."));
  EXPECT_EQ(server->players().livePlayers(), 1);
}

TEST_F(PlaybackLife, NoPlayerTimerOrJobOutlivesItsConnection) {
  const int32_t sources = server->form->srcDB().upperBound();
  for (int cycle = 0; cycle < 30; ++cycle) {
    PlaybackClient owner(server->port);
    ASSERT_TRUE(owner.loggedIn);
    const ParamMessage reply = owner.openPlayer(sourceIds({PlaybackServer::kSrcId}), {code, code});
    ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 3) << cycle;
    PlaybackClient viewer(server->port);
    ASSERT_TRUE(viewer.subscribe(trackId(reply, 3)));
    ParamMessage m;
    ASSERT_TRUE(viewer.nextCode(m, "0004"));
    ParamMessage play;
    play.SetField(FIELD_MESSAGE, "0007");
    play.SetField(2, td(kDate, 100000000));
    play.SetField(4, LongToChars(40));
    ASSERT_TRUE(owner.send(play));
    ASSERT_TRUE(owner.send(count(trackId(reply, 2), 1)));
    // The owner stops owning: it closes, asks for the source list, or
    // watches a live source.
    switch (cycle % 3) {
      case 0:
        owner.close();
        break;
      case 1:
        ASSERT_TRUE(owner.send("0001"));
        break;
      default:
        ASSERT_TRUE(owner.subscribe(PlaybackServer::kSrcId));
        break;
    }
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return server->players().livePlayers() == 0; }, kWait)) << cycle;
    EXPECT_TRUE(viewer.waitClosed()) << cycle;
  }
  expectNothingLeft();
  // Elements and file-track index objects are reused, not piled up.
  EXPECT_LE(server->players().rewindleUpperBound(), 3);
  EXPECT_LE(server->form->srcDB().upperBound(), sources + 2);
}

TEST_F(PlaybackLife, TrackRequestsNameTheRequestersOwnTracks) {
  PlaybackClient a(server->port);
  const int16_t track = openFilePlayer(a);
  struct Case {
    std::string code;
    std::string name;
  };
  for (const Case& c : {Case{"0029", "ProcessFrameDataRequest"}, Case{"0023", "ProcessMotionSearchRequest"},
                        Case{"0026", "ProcessTextSearchRequest"}, Case{"0027", "ProcessTextCountRequest"},
                        Case{"0008", "ProcessGraphRequest"}}) {
    PlaybackClient b(server->port);
    openFilePlayer(b);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, c.code);
    m.SetField(2, td(kDate, 100000000));
    m.SetField(3, td(kDate, 110000000));
    m.SetField(4, std::string(1, '\x02'));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));  // a's track
    m.SetField(7, IntegerToChars(1));
    m.SetField(8, DoubleToChars(kDay + 0.4));
    m.SetField(9, DoubleToChars(kDay + 0.5));
    ASSERT_TRUE(b.send(m));
    EXPECT_TRUE(b.waitClosed()) << c.code;
    EXPECT_TRUE(server->logHas("Invalid NGNID at " + c.name)) << c.code;
  }
  // The track's own owner is served.
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0029");
  m.SetField(2, td(kDate, 100000000));
  m.SetField(FIELD_NGN_ID, IntegerToChars(track));
  ASSERT_TRUE(a.send(m));
  ASSERT_TRUE(a.nextCode(m, "0030"));
  EXPECT_EQ(m.GetField(2, ""), text(0));
}

TEST_F(PlaybackLife, ASubscriptionToATrackNotInUseIsRefused) {
  PlaybackClient owner(server->port);
  const int16_t track = openFilePlayer(owner);
  for (const int16_t id : {static_cast<int16_t>(track + 1), static_cast<int16_t>(10000 + 500)}) {
    PlaybackClient viewer(server->port);
    ASSERT_TRUE(viewer.subscribe(id));
    EXPECT_TRUE(viewer.waitClosed()) << id;
    EXPECT_TRUE(server->logHas("Invalid RewindleID:" + std::to_string(id))) << id;
  }
  // The track ends with its player: the element stays, free, and is no
  // track to watch any more.
  owner.close();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return server->players().livePlayers() == 0; }, kWait));
  PlaybackClient late(server->port);
  ASSERT_TRUE(late.subscribe(track));
  EXPECT_TRUE(late.waitClosed());
  EXPECT_TRUE(server->logHas("Invalid RewindleID:" + std::to_string(track)));
}

TEST_F(PlaybackLife, APlayerHoldsAtMostAHundredTracks) {
  PlaybackClient owner(server->port);
  ASSERT_TRUE(owner.loggedIn);
  std::string ids;
  for (int k = 0; k < 60; ++k) ids += IntegerToChars(PlaybackServer::kSrcId);
  const ParamMessage reply = owner.openPlayer(ids, std::vector<std::string>(50, code));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 100);
  // Fields of track 100 hold its own name and record; nothing beyond.
  EXPECT_NE(reply.GetField(199, "").find("Player1.NGN(100)"), std::string::npos);
  EXPECT_FALSE(reply.HasField(300));
  EXPECT_TRUE(server->logHas("10 tracks above 100 skipped"));
  EXPECT_EQ(server->players().busyElements(), 100);
  owner.close();
  expectNothingLeft();
}

// A client that asks for big frames and does not read: its requests wait
// unread once its replies back up, and every reply arrives once it reads.
TEST_F(PlaybackLife, FrameRepliesObeyBackPressure) {
  PlaybackClient owner(server->port);
  const int16_t track = openFilePlayer(owner);
  ::setsockopt(owner.fd(), SOL_SOCKET, SO_RCVBUF, &(const int&)32768, sizeof(int));
  constexpr int kRequests = 120;  // about 36 MB of replies
  std::string burst;
  for (int k = 0; k < kRequests; ++k) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0029");
    m.SetField(2, td(kDate, 100000700));  // the big frame at 10:00:00.700
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    burst += m.Serialize(0, -1);
  }
  ASSERT_TRUE(owner.sendRaw(burst));
  ClientConnections& conns = server->form->connections();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return conns.record(0).ReceiveHeld; }, kWait));
  int replies = 0;
  ParamMessage m;
  while (replies < kRequests && owner.next(m)) {
    ASSERT_EQ(m.GetField(FIELD_MESSAGE, ""), "0030");
    ASSERT_EQ(m.GetField(2, "").size(), kBigFrame);
    ++replies;
  }
  EXPECT_EQ(replies, kRequests);
}

}  // namespace
}  // namespace varnel
