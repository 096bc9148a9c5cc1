// A client deletes a recording ("0021") while another client's text count
// runs over it: the count ("0028") is the count of the recordings that
// stayed, read from their files, whenever the deletion came. A recording
// that the index lists but cannot read makes the answer say so.

#include <gtest/gtest.h>

#include "flowrec/tests/RecordingBuilder.h"
#include "platform/Timer.h"
#include "server/playback/tests/PlaybackTestSupport.h"

namespace varnel {
namespace {

using namespace testing;

constexpr int32_t kDay = 46000;
constexpr int32_t kDate = 20251209;  // day 46000

int32_t countIn(const std::string& data, const std::string& literal) {
  int32_t n = 0;
  for (size_t at = data.find(literal); at != std::string::npos; at = data.find(literal, at + literal.size())) ++n;
  return n;
}

TEST(PlaybackUnderDeletion, ACountOverARecordingDeletedUnderItCountsTheRecordingsThatStayed) {
  ServerSetup setup = playbackSetup(freeLoopbackPort(), false);
  setup.start = false;
  InProcessServer server(setup);
  // Four recordings of the source, 10:00, 10:10, 10:20, 10:30; the second
  // and third hold 10 MB of text each, so that the count lets events run
  // inside them.
  {
    RecordingBuilder b(server.recFolder().string() + "/");
    for (int file = 0; file < 4; ++file) {
      const double start = 10 * 3600 + file * 600;
      b.newFile(kDay, start - 5);
      const bool big = file == 1 || file == 2;
      for (int i = 0; i < (big ? 250 : 60); ++i) {
        std::string text = "receipt " + std::to_string(file) + "/" + std::to_string(i) + " total ";
        if (big) text += std::string(40000, '.');
        if (i % 3 == 0) text += " total EUR";
        b.add(2, std::move(text), kDay, start + i);
      }
    }
  }
  const std::vector<FileFrame> frames = readRecordings(server.recFolder());
  std::vector<std::string> bases;
  for (const FileFrame& f : frames) {
    if (bases.empty() || bases.back() != f.base) bases.push_back(f.base);
  }
  ASSERT_EQ(bases.size(), 4u);
  const std::string victim = bases[1];
  server.start();

  PlaybackClient owner(server.port());
  ASSERT_TRUE(owner.loggedIn);
  const ParamMessage reply = owner.openPlayer(sourceIds({kCameraSrcId}));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 1);
  const int16_t track = trackId(reply, 1);
  PlaybackClient deleter(server.port());
  ASSERT_TRUE(deleter.loggedIn);

  // Once the count has the recording's data open, the delete goes out; the
  // server reads it at the count's next turn of events.
  const std::shared_ptr<VarnelDB> db = server.form->srcDB().entry(1);
  ASSERT_TRUE(db);
  bool sent = false;
  EveryPass pass([&] {
    if (sent || db->reader().openDescriptors() < 2) return;
    ParamMessage del;
    del.SetField(FIELD_MESSAGE, "0021");
    del.SetField(2, "SRC\\Cam1\\" + std::filesystem::path(victim).filename().string());
    del.SetField(4, std::string(1, '\x01'));
    sent = deleter.send(del);
  });
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0027");
  m.SetField(2, td(kDate, 101000000));  // the deleted recording's start
  m.SetField(3, td(kDate + 1, 0));
  m.SetField(4, std::string(1, '\x01'));
  m.SetField(FIELD_NGN_ID, IntegerToChars(track));
  m.SetField(7, IntegerToChars(2));
  m.SetField(100, "total");
  m.SetField(101, "EUR");
  ASSERT_TRUE(owner.send(m));
  ParamMessage counted;
  ASSERT_TRUE(owner.nextCode(counted, "0028"));
  ASSERT_TRUE(sent);
  ParamMessage deleted;
  ASSERT_TRUE(deleter.nextCode(deleted, "0022"));
  EXPECT_EQ(static_cast<uint8_t>(deleted.GetField(4, "?")[0]), 0) << deleted.GetField(2, "");
  EXPECT_FALSE(std::filesystem::exists(victim + ".idx"));

  int32_t total = 0, eur = 0;
  for (const FileFrame& f : frames) {
    if (f.base == victim || later(kDate, 101000000, f.date, f.time)) continue;
    total += countIn(f.data, "total");
    eur += countIn(f.data, "EUR");
  }
  ASSERT_EQ(CharsToInteger(counted.GetField(7, "")), 2);
  EXPECT_EQ(CharsToLong(counted.GetField(100, "")), total);
  EXPECT_EQ(CharsToLong(counted.GetField(101, "")), eur);
}

TEST(PlaybackUnderDeletion, ARecordingThatCannotBeReadMarksTheAnswerAsFailed) {
  ServerSetup setup = playbackSetup(freeLoopbackPort(), false);
  setup.start = false;
  InProcessServer server(setup);
  {
    RecordingBuilder b(server.recFolder().string() + "/");
    b.newFile(kDay, 10 * 3600 - 5);
    for (int i = 0; i < 30; ++i) b.add(2, "receipt " + std::to_string(i) + " total", kDay, 10 * 3600 + i);
  }
  const std::vector<FileFrame> frames = readRecordings(server.recFolder());
  ASSERT_EQ(frames.size(), 30u);
  server.start();
  PlaybackClient owner(server.port());
  ASSERT_TRUE(owner.loggedIn);
  const ParamMessage reply = owner.openPlayer(sourceIds({kCameraSrcId}));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 1);
  const int16_t track = trackId(reply, 1);

  const auto count = [&] {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0027");
    m.SetField(2, td(kDate, 0));
    m.SetField(3, td(kDate + 1, 0));
    m.SetField(4, std::string(1, '\x01'));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    m.SetField(7, IntegerToChars(1));
    m.SetField(100, "total");
    ParamMessage counted;
    EXPECT_TRUE(owner.send(m));
    EXPECT_TRUE(owner.nextCode(counted, "0028"));
    return counted;
  };
  const ParamMessage whole = count();
  EXPECT_EQ(CharsToLong(whole.GetField(100, "")), 30);
  EXPECT_EQ(whole.GetField(3, "none"), "none");

  // The segment still names 30 records; the index now holds 10.
  std::filesystem::resize_file(frames[0].base + ".idx", 10 * 18);
  const ParamMessage cut = count();
  EXPECT_EQ(CharsToInteger(cut.GetField(3, "")), -2);
}

}  // namespace
}  // namespace varnel
