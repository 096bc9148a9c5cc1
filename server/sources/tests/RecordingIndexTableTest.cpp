// The table of recording index objects and its once-a-second feed.

#include "server/sources/RecordingIndexTable.h"

#include <gtest/gtest.h>

#include <map>

#include "server/service/tests/InProcessServer.h"
#include "server/sources/FlowrecPool.h"

namespace varnel::testing {
namespace {

TEST(RecordingIndexTable, LookupsSkipEmptyEntriesAndTakeTheLowest) {
  ScratchFolder folder;
  RecordingIndexTable table;
  table.reset(3);
  auto open = [&](int32_t k, int16_t id) {
    auto db = std::make_shared<VarnelDB>();
    db->Open(id, folder.path(), 0, -1);
    table.set(k, db);
  };
  open(1, 5);
  open(3, 5);
  EXPECT_EQ(table.FindSrcDB(5), 1);
  EXPECT_EQ(table.FindSrcDB(6), -1);
  // Every object busy: a new one on top, entry 2 stays empty.
  EXPECT_EQ(table.AllocSrcDB(), 4);
  EXPECT_FALSE(table.entry(2));
  // The new object is not opened, so free: taken again.
  EXPECT_EQ(table.AllocSrcDB(), 4);
  table.dropAll();
  EXPECT_EQ(table.upperBound(), 4);
  EXPECT_EQ(table.FindSrcDB(5), -1);
}

// Engines that record into folder with the given source ids, prepared but
// not connected.
void prepareEngines(FlowrecPool& pool, const std::string& folder, const std::vector<int>& ids) {
  for (int id : ids) {
    const int16_t e = pool.AllocFlowrec();
    Flowrec& engine = pool[e];
    std::map<std::string, std::string> reg{
        {"SrcID", std::to_string(id)}, {"DBPath", folder + "e" + std::to_string(e) + "/"}, {"DoSave", "1"}};
    engine.registryRead = [reg](const std::string&, const std::string& name, const std::string& def) {
      const auto it = reg.find(name);
      return it == reg.end() ? def : it->second;
    };
    engine.registryWrite = [](const std::string&, const std::string&, const std::string&) {};
    std::string name = "E";
    name += std::to_string(e);
    engine.InitEngineFromReg(name, kRoot);
    engine.PrepareEngine();
  }
}

TEST(RecordingIndexTable, FeedNeverReadsAnEngineOutsideTheTableWhateverTheSourceId) {
  InProcessServer server;
  ScratchFolder folder;
  FlowrecPool pool;
  // One engine whose source id equals the id of a file-track object far
  // above the sources (10000 + its playback element's index).
  prepareEngines(pool, folder.path(), {10005});
  RecordingIndexTable table;
  table.reset(1);
  table.setSourceCount(1);
  table.set(1, nullptr);  // the source's own entry stayed empty
  for (int k = 2; k <= 5; ++k) {
    ASSERT_EQ(table.AllocSrcDB(), k);
    table.entry(k)->Open(static_cast<int16_t>(10000 + k), folder.path() + "none", -1, 0);
  }
  table.UpdateDBID2Data(pool, server.process);
  EXPECT_FALSE(table.entry(5)->HasBufferedFrame());
  EXPECT_EQ(table.entry(5)->GetBlockCount(), 0);
  EXPECT_TRUE(server.home.logHas("UpdateDBID2Data"));
  EXPECT_FALSE(server.home.logContains("ID2InfoUpdate="));
  pool[1].ReleaseNGN();
}

TEST(RecordingIndexTable, EnginesWithoutIdOrSegmentFeedNothing) {
  InProcessServer server;
  ScratchFolder folder;
  FlowrecPool pool;
  prepareEngines(pool, folder.path(), {0, 3});
  RecordingIndexTable table;
  table.reset(2);
  table.setSourceCount(2);
  for (int k = 1; k <= 2; ++k) {
    auto db = std::make_shared<VarnelDB>();
    db->Open(pool[k].GetSrcID(), pool[k].DBPath(), 0, -1);
    db->SetBufferedFrame("held", 2, 20260101, 0);
    table.set(k, db);
  }
  table.UpdateDBID2Data(pool, server.process);
  // No segment written yet (StartDate 0): the held frame stays as it was.
  EXPECT_TRUE(table.entry(1)->HasBufferedFrame());
  EXPECT_TRUE(table.entry(2)->HasBufferedFrame());
  EXPECT_FALSE(server.home.logContains("ID2InfoUpdate="));
  for (int k = 1; k <= 2; ++k) pool[k].ReleaseNGN();
}

}  // namespace
}  // namespace varnel::testing
