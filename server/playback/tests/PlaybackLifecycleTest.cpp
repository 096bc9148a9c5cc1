// Players over their whole life through the protocol: progress and cancel,
// an owner that goes away in the middle of a search or a graph, another
// request taking the freed track meanwhile, many players opened and closed,
// refusals of tracks that are not the requester's, the track bound, and
// back-pressure on frame replies. The server holds a long synthetic
// recording in its archive and plays it as a file track.

#include <gtest/gtest.h>

#include "flowrec/tests/RecordingBuilder.h"
#include "platform/Timer.h"
#include "server/playback/tests/PlaybackTestSupport.h"

namespace varnel {
namespace {

using namespace testing;

constexpr int32_t kDay = 46000;
constexpr int32_t kDate = 20251209;  // day 46000
constexpr int kFrames = 20000;
constexpr size_t kBigFrame = 300000;
constexpr int kBigFrames = kFrames / 1000;  // records 7, 1007, 2007, ...

std::string text(int i) { return "RECEIPT " + std::to_string(i) + " total " + std::to_string(i % 100) + " EUR"; }

class PlaybackLife : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<InProcessServer>(playbackSetup(freeLoopbackPort(), false));
    {
      RecordingBuilder rec(server->archive().string() + "/", 2000, 500);
      rec.newFile(kDay, 10 * 3600);
      for (int i = 0; i < kFrames; ++i) {
        const double t = 10 * 3600 + i * 0.1;
        if (i % 1000 == 7) {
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
    Players& players = server->form->players();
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

  std::unique_ptr<InProcessServer> server;
  std::string code;
};

TEST_F(PlaybackLife, ProgressReachesTheOwnerAndCancelEndsTheCount) {
  PlaybackClient owner(server->port());
  const int16_t track = openFilePlayer(owner);
  Rewindle& element = *server->form->players().element(track - 10000);
  // A full count first: every frame holds the word once.
  ASSERT_TRUE(owner.send(count(track, 3)));
  ParamMessage r;
  ASSERT_TRUE(owner.nextCode(r, "0028", std::chrono::seconds(60)));
  ASSERT_EQ(CharsToInteger(r.GetField(7, "")), 3);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(CharsToLong(r.GetField(99 + k, "")), kFrames - kBigFrames);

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
  EXPECT_LT(CharsToLong(r.GetField(100, "")), kFrames - kBigFrames);  // ended early
}

// A count holds its filters while it runs: more filters, or longer ones,
// than one count may hold close the connection before anything is queued.
TEST_F(PlaybackLife, ACountBeyondItsBoundsIsRefused) {
  struct Case {
    int16_t filters;
    size_t length;
    const char* logged;
  };
  for (const Case& c :
       {Case{static_cast<int16_t>(Rewindle::kMaxCountFilters + 1), 5, "Invalid Filter COunt:1025"},
        Case{3, Rewindle::kMaxCountFilterBytes / 3 + 1, "Text count filters too long: 262146 bytes."}}) {
    SCOPED_TRACE(c.logged);
    PlaybackClient owner(server->port());
    const int16_t track = openFilePlayer(owner);
    ParamMessage m = count(track, c.filters);
    for (int32_t k = 1; k <= c.filters; ++k) m.SetField(99 + k, std::string(c.length, 'a'));
    ASSERT_TRUE(owner.send(m));
    EXPECT_TRUE(owner.waitClosed());
    EXPECT_TRUE(server->home.logContains(c.logged));
    expectNothingLeft();
  }
}

TEST_F(PlaybackLife, AnOwnerClosingMidCountFreesItsPlayerAndElements) {
  auto owner = std::make_unique<PlaybackClient>(server->port());
  const int16_t track = openFilePlayer(*owner);
  PlaybackClient viewer(server->port());
  ASSERT_TRUE(viewer.subscribe(track));
  ParamMessage m;
  ASSERT_TRUE(viewer.nextCode(m, "0004"));
  Rewindle& element = *server->form->players().element(track - 10000);
  bool closed = false;
  EveryPass pass([&] {
    if (element.busyKind() != 0 && !closed) {
      owner->close();
      closed = true;
    }
  });
  ASSERT_TRUE(owner->send(count(track, 300)));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return closed && server->form->players().livePlayers() == 0; },
                                          std::chrono::seconds(60)));
  EXPECT_TRUE(viewer.waitClosed());  // the track's subscriber goes with it
  expectNothingLeft();
  EXPECT_TRUE(server->home.logContains("ClosePlayer("));
}

// While a graph is being built, its owner goes away and another client
// opens a player on the same recording, which may take the freed element:
// the graph's request ends without a word, the newcomer is served.
TEST_F(PlaybackLife, AGraphWhoseTrackWentToAnotherPlayerEndsSilently) {
  auto a = std::make_unique<PlaybackClient>(server->port());
  const int16_t track = openFilePlayer(*a);
  PlaybackClient b(server->port());
  ASSERT_TRUE(b.loggedIn);
  Rewindle& element = *server->form->players().element(track - 10000);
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
  EXPECT_FALSE(server->home.logContains("failed."));
  EXPECT_EQ(server->form->players().livePlayers(), 1);
}

TEST_F(PlaybackLife, NoPlayerTimerOrJobOutlivesItsConnection) {
  const int32_t sources = server->form->srcDB().upperBound();
  for (int cycle = 0; cycle < 30; ++cycle) {
    PlaybackClient owner(server->port());
    ASSERT_TRUE(owner.loggedIn);
    const ParamMessage reply = owner.openPlayer(sourceIds({kCameraSrcId}), {code, code});
    ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 3) << cycle;
    PlaybackClient viewer(server->port());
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
        ASSERT_TRUE(owner.subscribe(kCameraSrcId));
        break;
    }
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return server->form->players().livePlayers() == 0; }, kWait))
        << cycle;
    EXPECT_TRUE(viewer.waitClosed()) << cycle;
  }
  expectNothingLeft();
  // Elements and file-track index objects are reused, not piled up.
  EXPECT_LE(server->form->players().rewindleUpperBound(), 3);
  EXPECT_LE(server->form->srcDB().upperBound(), sources + 2);
}

TEST_F(PlaybackLife, TrackRequestsNameTheRequestersOwnTracks) {
  PlaybackClient a(server->port());
  const int16_t track = openFilePlayer(a);
  struct Case {
    std::string code;
    std::string name;
  };
  for (const Case& c : {Case{"0029", "ProcessFrameDataRequest"}, Case{"0023", "ProcessMotionSearchRequest"},
                        Case{"0026", "ProcessTextSearchRequest"}, Case{"0027", "ProcessTextCountRequest"},
                        Case{"0008", "ProcessGraphRequest"}}) {
    PlaybackClient b(server->port());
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
    EXPECT_TRUE(server->home.logContains("Invalid NGNID at " + c.name)) << c.code;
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
  PlaybackClient owner(server->port());
  const int16_t track = openFilePlayer(owner);
  for (const int16_t id : {static_cast<int16_t>(track + 1), static_cast<int16_t>(10000 + 500)}) {
    PlaybackClient viewer(server->port());
    ASSERT_TRUE(viewer.subscribe(id));
    EXPECT_TRUE(viewer.waitClosed()) << id;
    EXPECT_TRUE(server->home.logContains("Invalid RewindleID:" + std::to_string(id))) << id;
  }
  // The track ends with its player: the element stays, free, and is no
  // track to watch any more.
  owner.close();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return server->form->players().livePlayers() == 0; }, kWait));
  PlaybackClient late(server->port());
  ASSERT_TRUE(late.subscribe(track));
  EXPECT_TRUE(late.waitClosed());
  EXPECT_TRUE(server->home.logContains("Invalid RewindleID:" + std::to_string(track)));
}

TEST_F(PlaybackLife, APlayerHoldsAtMostAHundredTracks) {
  PlaybackClient owner(server->port());
  ASSERT_TRUE(owner.loggedIn);
  std::string ids;
  for (int k = 0; k < 60; ++k) ids += IntegerToChars(kCameraSrcId);
  const ParamMessage reply = owner.openPlayer(ids, std::vector<std::string>(40, code));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 100);
  // Fields of track 100 hold its own name and record; nothing beyond.
  EXPECT_NE(reply.GetField(199, "").find("Player1.NGN(100)"), std::string::npos);
  EXPECT_FALSE(reply.HasField(300));
  EXPECT_EQ(server->form->players().busyElements(), 100);
  owner.close();
  expectNothingLeft();
}

// One track more than a player holds, by sources or by files: the request
// is refused, the connection closed, and nothing of it stays.
TEST_F(PlaybackLife, ARequestForMoreThanAHundredTracksIsRefused) {
  struct Case {
    int sources;
    int files;
  };
  for (const Case c : {Case{101, 0}, Case{60, 41}, Case{0, 101}}) {
    PlaybackClient owner(server->port());
    ASSERT_TRUE(owner.loggedIn);
    std::string ids;
    for (int k = 0; k < c.sources; ++k) ids += IntegerToChars(kCameraSrcId);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0005");
    m.SetField(2, ids);
    std::string files;
    for (int k = 0; k < c.files; ++k) files += IntegerToChars(static_cast<int16_t>(code.size())) + code;
    if (!files.empty()) m.SetField(3, files);
    ASSERT_TRUE(owner.send(m));
    EXPECT_TRUE(owner.waitClosed()) << c.sources << "+" << c.files;
    EXPECT_FALSE(owner.nextCode(m, "0006", std::chrono::milliseconds(0)));
    expectNothingLeft();
    const RecordingIndexTable& indexes = server->form->srcDB();
    for (int32_t d = indexes.sourceCount() + 1; d <= indexes.upperBound(); ++d) {
      EXPECT_TRUE(indexes.entry(d)->IsFree()) << d;
      EXPECT_EQ(indexes.entry(d)->GetFileCount(), 0) << d;
    }
  }
  EXPECT_TRUE(server->home.logContains("ProcessCreateTracks: more than 100 tracks"));
  // The same owner may ask again within the bound.
  PlaybackClient owner(server->port());
  EXPECT_EQ(CharsToInteger(owner.openPlayer("", std::vector<std::string>(100, code)).GetField(5, "")), 100);
}

// A hundred file tracks positioned on a big frame: once shown, the tracks
// tick no more while nobody asks anything, and once the player closes no
// element keeps the frame's room or the file's index.
TEST_F(PlaybackLife, IdleTracksStopTickingAndClosedTracksGiveTheirMemoryBack) {
  PlaybackClient owner(server->port());
  ASSERT_TRUE(owner.loggedIn);
  const ParamMessage reply = owner.openPlayer("", std::vector<std::string>(100, code));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 100);
  Players& players = server->form->players();
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0007");
  m.SetField(2, td(kDate, 100000700));  // record 7, a big frame
  ASSERT_TRUE(owner.send(m));
  std::vector<int32_t> elements;
  for (int t = 1; t <= 100; ++t) elements.push_back(trackId(reply, t) - 10000);
  const auto allShown = [&] {
    for (const int32_t e : elements) {
      if (players.element(e)->heldBytes() < kBigFrame) return false;
    }
    return true;
  };
  ASSERT_TRUE(platform::runEventLoopUntil(allShown, kWait));
  const auto allIdle = [&] {
    for (const int32_t e : elements) {
      if (players.element(e)->timer1Enabled()) return false;
    }
    return true;
  };
  EXPECT_TRUE(platform::runEventLoopUntil(allIdle, kWait));
  // A request wakes them again.
  m.SetField(2, td(kDate, 100001700));  // record 17
  ASSERT_TRUE(owner.send(m));
  const auto allMoved = [&] {
    for (const int32_t e : elements) {
      const Rewindle& r = *players.element(e);
      if (r.current().requestedTime != 100001700 || r.loadPending()) return false;
    }
    return true;
  };
  ASSERT_TRUE(platform::runEventLoopUntil(allMoved, kWait));
  EXPECT_TRUE(platform::runEventLoopUntil(allIdle, kWait));

  owner.close();
  expectNothingLeft();
  for (const int32_t e : elements) {
    EXPECT_EQ(players.element(e)->heldBytes(), 0u) << e;
    EXPECT_FALSE(players.element(e)->connected()) << e;
  }
  const RecordingIndexTable& indexes = server->form->srcDB();
  for (int32_t d = indexes.sourceCount() + 1; d <= indexes.upperBound(); ++d) {
    EXPECT_EQ(indexes.entry(d)->GetFileCount(), 0) << d;
  }
}

// A client that asks for big frames and does not read: its requests wait
// unread once its replies back up, and every reply arrives once it reads.
TEST_F(PlaybackLife, FrameRepliesObeyBackPressure) {
  PlaybackClient owner(server->port());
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

TEST_F(PlaybackLife, TrackInfoNamesTracksInRequestOrderWithTheirRecords) {
  PlaybackClient owner(server->port());
  ASSERT_TRUE(owner.loggedIn);
  ParamMessage request;
  request.SetField(FIELD_MESSAGE, "0005");
  request.SetField(2, sourceIds({kCameraSrcId, 99, kCameraSrcId}));
  // A file code, one that names nothing, an item of length 0 (skipped with
  // its two length characters), and the code again.
  const std::string missing = "ARC\\\\000000000000";
  request.SetField(3, IntegerToChars(static_cast<int16_t>(code.size())) + code +
                          IntegerToChars(static_cast<int16_t>(missing.size())) + missing + IntegerToChars(0) +
                          IntegerToChars(static_cast<int16_t>(code.size())) + code);
  ASSERT_TRUE(owner.send(request));
  ParamMessage reply;
  ASSERT_TRUE(owner.nextCode(reply, "0006"));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 4);
  const std::string names[] = {"Player1.NGN(1) - Cam1", "Player1.NGN(2) - Cam1", "Player1.NGN(3)", "Player1.NGN(4)"};
  for (int t = 1; t <= 4; ++t) {
    const std::string item = reply.GetField(99 + t, "");
    const int16_t id = CharsToInteger(item.substr(0, 2));
    EXPECT_EQ(item.substr(2), names[t - 1]);
    ParamMessage record;
    ASSERT_EQ(record.ParseBody(reply.GetField(199 + t, "")), ParamMessage::kParsed) << t;
    EXPECT_EQ(CharsToInteger(record.GetField(3, "")), id);
    EXPECT_EQ(record.GetField(4, ""), names[t - 1]);
    if (t <= 2) {
      EXPECT_EQ(record.GetField(1, ""), std::string(1, '\x01'));
      EXPECT_EQ(CharsToInteger(record.GetField(2, "")), kCameraSrcId);
      EXPECT_FALSE(record.HasField(5));
    } else {
      EXPECT_EQ(record.GetField(1, ""), std::string(1, '\x02'));
      EXPECT_EQ(record.GetField(2, ""), code);
      EXPECT_NEAR(CharsToDouble(record.GetField(5, "")), kDay + 10.0 / 24, 1e-6);
    }
  }
  EXPECT_FALSE(reply.HasField(104));
  EXPECT_EQ(server->form->connections().record(0).ConnectionType, MODE_PLAYER_OWNER);

  // A second request: the old tracks' subscribers go, the elements are reused.
  PlaybackClient viewer(server->port());
  ASSERT_TRUE(viewer.subscribe(trackId(reply, 3)));
  ParamMessage m;
  ASSERT_TRUE(viewer.nextCode(m, "0004"));
  const ParamMessage again = owner.openPlayer("", {code});
  ASSERT_EQ(CharsToInteger(again.GetField(5, "")), 1);
  EXPECT_TRUE(viewer.waitClosed());
  EXPECT_EQ(server->form->players().livePlayers(), 1);
  EXPECT_EQ(server->form->players().busyElements(), 1);
  EXPECT_EQ(server->form->players().rewindleUpperBound(), 4);

  // No tracks at all: still a player, and its owner.
  PlaybackClient empty(server->port());
  ASSERT_TRUE(empty.loggedIn);
  const ParamMessage none = empty.openPlayer("");
  ASSERT_EQ(none.GetField(FIELD_MESSAGE, ""), "0006");
  EXPECT_EQ(none.FieldCount(), 2u);
  EXPECT_EQ(CharsToInteger(none.GetField(5, "")), 0);
  EXPECT_EQ(server->form->players().livePlayers(), 2);

  // A subscriber asking for a player leaves the other players alone.
  PlaybackClient watcher(server->port());
  ASSERT_TRUE(watcher.subscribe(trackId(again, 1)));
  ASSERT_TRUE(watcher.nextCode(m, "0004"));
  ASSERT_EQ(CharsToInteger(watcher.openPlayer("").GetField(5, "")), 0);
  EXPECT_EQ(server->form->players().livePlayers(), 3);

  // Without field 2, or with an odd list: refused, and the connection's
  // own player is gone with it.
  ParamMessage refused;
  refused.SetField(FIELD_MESSAGE, "0005");
  ASSERT_TRUE(empty.send(refused));
  EXPECT_TRUE(empty.waitClosed());
  EXPECT_TRUE(server->home.logContains("Invalid NGNID List:-"));
  PlaybackClient odd(server->port());
  ASSERT_TRUE(odd.loggedIn);
  refused.SetField(2, "abc");
  ASSERT_TRUE(odd.send(refused));
  EXPECT_TRUE(odd.waitClosed());
  EXPECT_EQ(server->form->players().livePlayers(), 2);
}

TEST_F(PlaybackLife, RefusedRequestsCloseTheConnectionWithTheirLogLine) {
  PlaybackClient owner(server->port());
  const int16_t track = openFilePlayer(owner);
  struct Case {
    bool login;
    bool ownsPlayer;
    std::string code;
    std::vector<std::pair<int32_t, std::string>> fields;
    std::string logged;
  };
  const auto id = [](int v) { return IntegerToChars(static_cast<int16_t>(v)); };
  const std::string upper = std::to_string(server->form->players().rewindleUpperBound() + 1);
  const std::vector<Case> cases = {
      {false, false, "0007", {{2, td(kDate, 0)}}, "ProcessFrameRequest at invalid state = 10"},
      {true, false, "0007", {{2, td(kDate, 0)}}, "ProcessFrameRequest at invalid connection type = 0"},
      {true, false, "0029", {{2, td(kDate, 0)}}, "ProcessFrameDataRequest at invalid connection type = 0"},
      {false, false, "0025", {}, "ProcessCancelSearch at invalid state = 10"},
      {true, false, "0025", {}, "ProcessCancelSearchRequest at invalid connection type = 0"},
      {true, false, "0023", {}, "ProcessMotionSearchRequest at invalid connection type = 0"},
      {false, false, "0008", {}, "ProcessGraphRequest at invalid state = 10"},
      {true, true, "0023", {{5, id(10000)}}, "Rewindle ID:0 is Free"},
      {true, true, "0026", {{5, id(9999)}}, "Invalid Rewindle ID:-1"},
      {true,
       true,
       "0008",
       {{5, id(10001 + std::stoi(upper))}, {7, id(10)}},
       "Invalid Rewindle ID:" + std::to_string(1 + std::stoi(upper))},
      {true, true, "0027", {{7, id(-1)}}, "Invalid Filter COunt:-1"},
      {true, true, "0008", {{7, id(0)}}, "Invalid GraphLength requested:0"},
      {true, true, "0008", {{7, id(1001)}}, "Invalid GraphLength requested:1001"},
      {true, true, "0029", {{2, td(kDate, 0)}, {5, id(track)}}, "Invalid NGNID at ProcessFrameDataRequest"},
  };
  for (const Case& c : cases) {
    // A connection that never logged in, or a logged-in one.
    std::unique_ptr<RawClient> fresh;
    std::unique_ptr<PlaybackClient> client;
    RawClient* target = nullptr;
    if (c.login) {
      client = std::make_unique<PlaybackClient>(server->port());
      target = client.get();
    } else {
      fresh = std::make_unique<RawClient>(server->port());
      target = fresh.get();
    }
    int16_t own = 0;
    if (c.ownsPlayer) own = openFilePlayer(*client);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, c.code);
    m.SetField(FIELD_NGN_ID, IntegerToChars(own));
    for (const auto& [field, value] : c.fields) m.SetField(field, value);
    if (c.code == "0008" && !m.HasField(7)) m.SetField(7, id(10));
    ASSERT_TRUE(target->send(m)) << c.logged;
    EXPECT_TRUE(target->waitClosed()) << c.logged;
    EXPECT_TRUE(server->home.logContains(c.logged)) << c.logged;
  }
  // A graph of 1000 slots is accepted; a time field of 7 characters makes
  // "0007" do nothing, and the connection goes on.
  ParamMessage graph;
  graph.SetField(FIELD_MESSAGE, "0008");
  graph.SetField(FIELD_NGN_ID, IntegerToChars(track));
  graph.SetField(7, id(1000));
  graph.SetField(8, DoubleToChars(kDay + 10.0 / 24));
  graph.SetField(9, DoubleToChars(kDay + 11.0 / 24));
  ASSERT_TRUE(owner.send(graph));
  ParamMessage r;
  ASSERT_TRUE(owner.nextCode(r, "0009"));
  EXPECT_EQ(r.GetField(2, "").size(), 1000u);
  ParamMessage shortTime;
  shortTime.SetField(FIELD_MESSAGE, "0007");
  shortTime.SetField(2, td(kDate, 0).substr(1));
  ASSERT_TRUE(owner.send(shortTime));
  ParamMessage frame;
  frame.SetField(FIELD_MESSAGE, "0029");
  frame.SetField(2, td(kDate, 100000000));
  frame.SetField(FIELD_NGN_ID, IntegerToChars(track));
  ASSERT_TRUE(owner.send(frame));
  ASSERT_TRUE(owner.nextCode(r, "0030"));
  EXPECT_EQ(r.GetField(2, ""), text(0));
}

// A subscriber that does not read: image frames wait one at a time in its
// buffer, the newest replacing the older, and the newest reaches it once it
// reads again; the unchanged-frame notice is never queued behind them.
TEST_F(PlaybackLife, ASlowSubscriberHoldsOneBufferedFrameTheNewest) {
  PlaybackClient owner(server->port());
  const int16_t track = openFilePlayer(owner);
  PlaybackClient viewer(server->port(), 4096);
  ASSERT_TRUE(viewer.subscribe(track));
  ParamMessage m;
  ASSERT_TRUE(viewer.nextCode(m, "0004"));
  ClientConnections& conns = server->form->connections();
  const int32_t v = 1;  // the viewer's connection
  ASSERT_EQ(conns.record(v).ConnectionType, MODE_PLAYBACK_TRACK);
  // The big frames of the recording, one after another, while the viewer
  // does not read: more than the system takes for it.
  std::vector<int> records;
  for (int k = 0; k < kBigFrames; ++k) records.push_back(k * 1000 + 7);
  Rewindle& element = *server->form->players().element(track - 10000);
  for (const int i : records) {
    const double seconds = 10 * 3600 + i * 0.1;
    ParamMessage play;
    play.SetField(FIELD_MESSAGE, "0007");
    play.SetField(2, td(kDate, hmsOf(static_cast<int64_t>(seconds * 1000 + 0.5))));
    ASSERT_TRUE(owner.send(play));
    ASSERT_TRUE(platform::runEventLoopUntil(
        [&] {
          std::string data;
          uint8_t type = 0;
          uint8_t motion = 0;
          element.GetData(type, data, motion);
          return data.size() == kBigFrame && data[0] == static_cast<char>('a' + i % 26);
        },
        kWait))
        << i;
  }
  EXPECT_TRUE(server->home.logContains("placing frame to the buffer."));
  EXPECT_TRUE(server->home.logContains("REPLACING FRAME IN THE BUFFER !!!!"));
  EXPECT_LE(conns.record(v).BufferedLength, static_cast<int32_t>(kBigFrame + 100));
  // Reading again: the frames end with the newest one, and fewer came than
  // were loaded.
  std::vector<std::string> got;
  while (got.empty() || got.back().size() != kBigFrame ||
         got.back()[0] != static_cast<char>('a' + records.back() % 26)) {
    ASSERT_TRUE(viewer.nextCode(m, "0004"));
    got.push_back(m.GetField(2, ""));
  }
  EXPECT_LT(got.size(), records.size());
}

}  // namespace
}  // namespace varnel
