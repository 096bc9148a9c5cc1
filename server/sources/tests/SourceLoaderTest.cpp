// Sources and their filter chains as the start-up loads them from the hive.

#include "server/sources/SourceLoader.h"

#include <gtest/gtest.h>

#include "filters/VarnelFrameFilterChain.h"
#include "scripts/IPCScriptController.h"
#include "server/service/tests/InProcessServer.h"

namespace varnel::testing {
namespace {

// Fixture with one fake camera that the sources of a test share. The server is not started here,
// because a test must fill the hive before the start-up reads it.
class SourceLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(camera.start(0));
    serveImages(camera, makeImages(16, 5000), true, 40);
  }

  // The full key path with its closing backslash, as keyExists and LoadFilterChain are given it.
  // The home.set helper is given paths without the root and without that backslash.
  std::string key(const std::string& name) const { return kRoot + "Src\\" + name + "\\"; }
  // Adds a filter that can load: the dummy value is there to make the Settings key exist, since a
  // filter without one fails. An empty type leaves the Type value out.
  void addFilter(const std::string& source, const std::string& filter, const std::string& type) {
    const std::string k = "Src\\" + source + "\\Filters\\" + filter;
    if (!type.empty()) server.home.set(k, "Type", type);
    server.home.set(k, "Name", filter);
    server.home.set(k + "\\Settings", "Dummy", "1");
  }
  // Busy engines, and which sources have an index object.
  int busyEngines() {
    int n = 0;
    // Elements count from 1 up to and including upperBound(); entry 0 is not an engine in use.
    for (int32_t i = 1; i <= server.form->flowrec().upperBound(); ++i) n += server.form->flowrec()[i].IsFree() ? 0 : 1;
    return n;
  }

  InProcessServer server;
  tools::FakeCamera camera;
};

TEST_F(SourceLoading, OldValuesWithoutMotionDetectionOrTextFilterWriteNothing) {
  server.home.addCamera("Cam1", camera.port(), 1);  // DoMD "0", no TextFilterID
  MainForm& form = server.start();
  // With motion detection off and no text filter there is nothing to convert, so not even an empty
  // Filters key may appear.
  EXPECT_FALSE(server.registry.keyExists(key("Cam1") + "Filters\\"));
  EXPECT_EQ(busyEngines(), 1);
  ASSERT_TRUE(form.srcDB().entry(1));
  EXPECT_EQ(form.srcDB().entry(1)->GetNGNID(), 1);
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 3; }));
}

TEST_F(SourceLoading, OldMotionDetectorAndTextFilterValuesBecomeFilterKeys) {
  struct Case {
    const char* doMD;  // nullptr: missing
    const char* textFilterId;
    const char* motionKey;  // where the motion detector goes, nullptr: none
    const char* textKey;
  };
  // A missing or empty DoMD counts as on and only "0" turns it off; a text filter id that is
  // missing or 1 makes no filter. Keys are numbered by what is really added: for "0" and "3" the
  // text filter gets key 1, for "1" and "3" it gets key 2 behind the motion detector.
  const Case cases[] = {
      {nullptr, nullptr, "1", nullptr},
      {"0", "3", nullptr, "1"},
      {"1", "3", "1", "2"},
      {"", "1", "1", nullptr},
  };
  for (const Case& c : cases) {
    // Each case needs an empty hive, because the filter keys written by one case would be found by
    // the next.
    InProcessServer s;
    const std::string src = "Src\\Cam1";
    s.home.set(src, "MDCompression", "8");
    s.home.set(src, "MDTrigger", "7");
    if (c.doMD) s.home.set(src, "DoMD", c.doMD);
    if (c.textFilterId) s.home.set(src, "TextFilterID", c.textFilterId);
    // The form is built without s.start(), so the chain is loaded just once, by the call below.
    MainForm form(s.process);
    auto chain = form.sources().LoadFilterChain(key("Cam1"), form.scriptController());
    ASSERT_TRUE(chain) << c.textFilterId;
    EXPECT_EQ(chain->filterCount(), (c.motionKey ? 1u : 0u) + (c.textKey ? 1u : 0u));
    const std::string filters = src + "\\Filters\\";
    if (c.motionKey) {
      const std::string k = filters + c.motionKey;
      EXPECT_EQ(s.home.get(k, "Name"), "Default Motion Detector");
      EXPECT_EQ(s.home.get(k, "Type"), "1");
      EXPECT_EQ(s.home.get(k + "\\Settings", "Compression"), "8");
      EXPECT_EQ(s.home.get(k + "\\Settings", "Trigger"), "7");
      // No old value for this setting was stored, and it reads back empty: no default is put in
      // its place.
      EXPECT_EQ(s.home.get(k + "\\Settings", "Left"), "");
    }
    if (c.textKey) {
      const std::string k = filters + c.textKey;
      EXPECT_EQ(s.home.get(k, "Name"), "Default Text Filter");
      EXPECT_EQ(s.home.get(k, "Type"), "2");
      EXPECT_EQ(s.home.get(k + "\\Settings", "FilterId"), c.textFilterId);
    }
    // The old values stay.
    EXPECT_EQ(s.home.get(src, "MDCompression"), "8");
  }
}

// A type that is missing or not a number is reported as -1 and refused just like the unknown
// number 3.
TEST_F(SourceLoading, UnknownFilterTypeStopsLoadingAtThatSource) {
  for (const auto& [type, text] :
       std::vector<std::pair<std::string, std::string>>{{"3", "Failed to load filter. Unknown Filter type: 3"},
                                                        {"", "Failed to load filter. Unknown Filter type: -1"},
                                                        {"x", "Failed to load filter. Unknown Filter type: -1"}}) {
    InProcessServer s;
    s.home.addCamera("A", camera.port(), 1);
    s.home.addCamera("B", camera.port(), 2);
    s.home.addCamera("C", camera.port(), 3);
    // Only B is broken. A, loaded before it, must keep running, and C must not be loaded although
    // nothing is wrong with it.
    const std::string k = "Src\\B\\Filters\\F";
    if (!type.empty()) s.home.set(k, "Type", type);
    s.home.set(k + "\\Settings", "Dummy", "1");
    MainForm& form = s.start();
    EXPECT_TRUE(s.home.logHas(text)) << type;
    EXPECT_TRUE(form.srcDB().entry(1));
    EXPECT_FALSE(form.srcDB().entry(2));
    EXPECT_FALSE(form.srcDB().entry(3));
    // B has not taken an engine: the filter chain fails before an element is added for the source.
    EXPECT_EQ(form.flowrec().upperBound(), 1);
    EXPECT_FALSE(form.flowrec()[1].IsFree());
    EXPECT_EQ(form.flowrec()[1].SourceName(), "A");
  }
}

TEST_F(SourceLoading, FilterWithoutSettingsFailsSilently) {
  server.home.addCamera("A", camera.port(), 1);
  // Set directly and not through addFilter, which would write the Settings key whose absence is
  // tested here. Type 4 itself is a known type.
  server.home.set("Src\\A\\Filters\\F", "Type", "4");
  MainForm& form = server.start();
  EXPECT_FALSE(form.srcDB().entry(1));
  EXPECT_EQ(busyEngines(), 0);
  EXPECT_FALSE(server.home.logContains("Failed to"));
}

TEST_F(SourceLoading, KnownFilterTypesMakeTheChain) {
  server.home.addCamera("A", camera.port(), 1);
  // The three known types, in an order that differs from their numbers; each must add one filter
  // to the chain.
  addFilter("A", "1", "2");
  addFilter("A", "2", "4");
  addFilter("A", "3", "1");
  MainForm form(server.process);
  auto chain = form.sources().LoadFilterChain(key("A"), form.scriptController());
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->filterCount(), 3u);
}

TEST_F(SourceLoading, MissingScriptPortsAreLoggedAndStopLoading) {
  // A filter's port: the source and every later one are not loaded.
  {
    InProcessServer s;
    s.home.addCamera("A", camera.port(), 1);
    s.home.set("Src\\A\\Filters\\F", "Type", "4");
    s.home.set("Src\\A\\Filters\\F", "IPCScriptID", "5");
    s.home.set("Src\\A\\Filters\\F", "IPCScriptPortID", "1");
    // Gives the filter its Settings key, so that the missing port is the only reason left for the
    // failure.
    s.home.set("Src\\A\\Filters\\F\\Settings", "Text", "x");
    MainForm& form = s.start();
    EXPECT_TRUE(s.home.logHas("Failed to load script port: ScriptId=5, portId=1"));
    EXPECT_FALSE(form.srcDB().entry(1));
  }
  // A source's port: the source is prepared but never connects; a later
  // source is not loaded.
  {
    InProcessServer s;
    s.home.addCamera("A", camera.port(), 1);
    s.home.addCamera("B", camera.port(), 2);
    s.home.addCamera("C", camera.port(), 3);
    s.home.set("Src\\B", "IPCScriptID", "5");
    s.home.set("Src\\B", "IPCScriptPortID", "2");
    MainForm& form = s.start();
    EXPECT_TRUE(s.home.logHas("Flowrec Failed to load script port: ScriptId=5, portId=2"));
    // Unlike a missing filter port, a missing source port is noticed after B has its engine and
    // index object: both exist, but the engine stays idle. C is still not reached, so the upper
    // bound is 2 and not 3.
    ASSERT_EQ(form.flowrec().upperBound(), 2);
    EXPECT_FALSE(form.flowrec()[2].IsFree());
    EXPECT_TRUE(form.srcDB().entry(2));
    EXPECT_FALSE(form.srcDB().entry(3));
    // A was started before B failed and is not stopped by that failure.
    EXPECT_NE(form.flowrec()[1].connState(), Flowrec::kIdle);
    EXPECT_EQ(form.flowrec()[2].connState(), Flowrec::kIdle);
  }
  // A script id without a port id: no connection is tried.
  {
    InProcessServer s;
    s.home.addCamera("A", camera.port(), 1);
    // With no port id no lookup is made, so nothing is logged and the source loads as if it had no
    // script.
    s.home.set("Src\\A", "IPCScriptID", "5");
    MainForm& form = s.start();
    EXPECT_FALSE(s.home.logContains("script port"));
    EXPECT_FALSE(form.flowrec()[1].IsFree());
  }
}

TEST_F(SourceLoading, SourcesConnectToTheirScriptPorts) {
  std::filesystem::create_directories(server.home.file("Scripts"));
  // The script offers port 2 for the source and port 3 for its filter; the ids set below must
  // match these numbers.
  ScratchFolder::write(server.home.file("Scripts/s.txt"), "port 2 cam\r\nport 3 finder\r\nsub main\r\nend\r\n");
  server.home.set("Scripts\\5", "Name", "Watcher");
  server.home.set("Scripts\\5", "FileName", "s.txt");
  server.home.addCamera("A", camera.port(), 1);
  server.home.set("Src\\A", "IPCScriptID", "5");
  server.home.set("Src\\A", "IPCScriptPortID", "2");
  addFilter("A", "F", "4");
  server.home.set("Src\\A\\Filters\\F", "IPCScriptID", "5");
  server.home.set("Src\\A\\Filters\\F", "IPCScriptPortID", "3");
  MainForm& form = server.start();
  // No failure in the log means both ports were found, which needs the scripts to be loaded before
  // the sources that look them up.
  EXPECT_FALSE(server.home.logContains("Failed"));
  EXPECT_EQ(form.scriptController().threadCount(), 1);
  EXPECT_TRUE(form.srcDB().entry(1));
  EXPECT_TRUE(server.home.logHas("LoadFlowrecs_12"));
}

TEST_F(SourceLoading, RecordingFolderWithoutTrailingSlashIsMadeAndRecordedInto) {
  server.home.addCamera("Cam1", camera.port(), 1);
  MainForm& form = server.start();
  // The stored path has no closing slash and the engine adds one. Without it a base name would be
  // joined to the folder's own name, and "Data/Cam1" would give files named "Data/Cam1..." beside
  // the folder.
  EXPECT_EQ(form.flowrec()[1].DBPath(), server.home.dataFolder("Cam1") + "/");
  EXPECT_TRUE(std::filesystem::is_directory(server.home.dataFolder("Cam1")));
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 3; }));
  // Nothing lands beside the folder.
  for (const auto& e : std::filesystem::directory_iterator(server.home.path() + "/Data"))
    EXPECT_TRUE(e.is_directory()) << e.path();
  // The index object is a source object that lists the new recording.
  form.ServiceTimer_Timer();
  // Read after the timer handler has been called by hand, so the test does not wait for the timer
  // to fire.
  auto db = form.srcDB().entry(1);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->IsFree());
  EXPECT_GE(db->GetBlockCount(), 1);
}

TEST_F(SourceLoading, SourceWithoutRecordingFolderRecordsUnderTheProgramFolder) {
  server.home.addCamera("Cam1", camera.port(), 1);
  // Overwrites the folder that addCamera stored with an empty value.
  server.home.reg().Registry_Set(kRoot + "Src\\Cam1", "DBPath", "");
  MainForm& form = server.start();
  EXPECT_EQ(form.flowrec()[1].DBPath(), server.home.dataFolder("Cam1") + "/");
  // The fallback folder is given to the engine only; the configuration record keeps the empty
  // value as it was read.
  EXPECT_EQ(form.sources().sourceTable()[1].DBPath, "");
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 3; }));
}

TEST_F(SourceLoading, NoSourcesLeaveTheTablesWithEntryZeroOnly) {
  MainForm& form = server.start();
  // An upper bound of 0 makes loops that run from 1 to upperBound() do nothing.
  EXPECT_EQ(form.srcDB().upperBound(), 0);
  EXPECT_EQ(form.sources().sourceTable().upperBound(), 0);
  EXPECT_EQ(form.flowrec().upperBound(), 0);
}

}  // namespace
}  // namespace varnel::testing
