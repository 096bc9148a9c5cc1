// The real Varnel2Srv as a process: started with "-service" on a scratch
// home whose hive names a source on the fake camera, stopped by signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "server/process/tests/ServerTestSupport.h"

// Spawns the server program with a controlled environment and argument list and judges it from
// outside, by exit code, log, hive and recording files. A test fills the scratch home first,
// because constructing ServerRun already starts the program; it then waits for a visible sign such
// as a log line or a frame count, sends a signal and collects the exit code. Runs within one test
// share the fixture's home and camera, so a later run meets the earlier one's log, hive values and
// recordings unless the test removes them.
extern char** environ;

namespace varnel::testing {
namespace {

// Used both for the images the camera serves and for the reference images the recordings are
// matched against, so the two sides must keep the same size.
constexpr size_t kImageSize = 20000;

// One run of the server program.
class ServerRun {
 public:
  // Without a display, the display variables are left out of the
  // environment; stderrFile, when given, receives the program's stderr.
  ServerRun(const ServerHome& home, const std::vector<std::string>& extraEnv = {},
            const std::vector<std::string>& args = {"-service"}, bool display = true,
            const std::string& stderrFile = "", const std::string& program = VARNEL2SRV_PATH) {
    // The inherited environment is filtered so that the caller's desktop, service manager or own
    // server settings cannot steer the program under test; what the test wants is appended
    // afterwards.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("VARNEL_HOME=", 0) == 0 || var.rfind("VARNEL_REGISTRY=", 0) == 0 ||
          var.rfind("NOTIFY_SOCKET=", 0) == 0 || var.rfind("DISPLAY=", 0) == 0 ||
          var.rfind("WAYLAND_DISPLAY=", 0) == 0 || var.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      env.push_back(var);
    }
    // A caller's VARNEL_HOME replaces the default instead of joining it: with two entries of the
    // same name, a lookup would usually find the first one and ignore the caller's.
    bool ownHome = false;
    for (const auto& e : extraEnv) ownHome = ownHome || e.rfind("VARNEL_HOME=", 0) == 0;
    if (!ownHome) env.push_back("VARNEL_HOME=" + home.path());
    // Qt's offscreen platform needs no real display, so windowed runs work on a headless machine.
    // With display false, neither this nor the filtered variables reach the program unless
    // extraEnv brings them.
    if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extraEnv) env.push_back(e);
    // The array holds pointers into the strings of env, so env must not grow or change from here
    // until the spawn. The closing null pointer marks the end for the system call.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The redirection is carried out in the child, so the test's own stderr stays as it is. The
    // file is truncated at each start and therefore holds the output of the latest run alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrFile.empty())
      posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns its error number directly. The -1 stored on failure makes started()
    // false and keeps running() and the destructor away from the process calls.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Asking running() first matters: once a process has been reaped its id may be given to another
  // one, which a late kill would hit. A process still alive here, say after a failed assertion, is
  // killed and reaped so that it does not outlive the test.
  ~ServerRun() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both try to kill and reap the same process.
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  bool started() const { return pid_ > 0; }
  // Polls without blocking. The first call that finds the process ended also reaps it, and the
  // system hands out the status just once, so it is kept in status_ and later calls answer from
  // there.
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      return false;
    }
    return true;
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  // The exit code once the process ended by itself; -1 when it was killed.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // A timeout gives an empty optional, which compares unequal to any exit code, so a check such
    // as waitExit() == 0 fails for a hanging program as well as for a killed one.
    if (!waitFor([this] { return !running(); }, timeout)) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  // Raw wait status, to be read with the WIFEXITED family of macros. Once it is set, pid_ has been
  // reaped and no longer names this process.
  std::optional<int> status_;
};

// The tests hold their ServerRun as a local variable, so it is destroyed before the fixture's home
// and camera; even after a failed assertion the program is gone before its files and its source
// are.
class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(camera.start(0)); }

  // The camera serves `count` images at 25 frames/s (looping when asked).
  void serve(int count, bool loop) { serveImages(camera, makeImages(count, kImageSize), loop, 40); }

  bool waitForLog(const std::string& text) {
    return waitFor([&] { return home.logHas(text); });
  }

  ServerHome home;
  tools::FakeCamera camera;
};

TEST_F(ServerProcess, RecordsTheCamerasExactBytesAndStopsOnSigtermWithEveryFrameWritten) {
  constexpr int kFrames = 30;
  // One part more than the frames: its boundary completes the last frame,
  // and it stays incomplete itself.
  serve(kFrames + 1, false);
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun server(home);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(waitFor([&] { return camera.partsSent() == kFrames + 1; }));
  EXPECT_FALSE(home.get("Src\\Cam1", "File").empty());
  EXPECT_FALSE(home.get("Src\\Cam1", "FileTime").empty());
  // Stopped at once: whatever the saver has not written yet is written by
  // the stop.
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);

  // Record i must be image i: the expected list runs 0 to 29, so a lost, doubled or swapped frame
  // changes it, and so would the incomplete 31st part if it were saved.
  std::vector<int> expected(kFrames);
  for (int i = 0; i < kFrames; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(imageIndices(recordedFrames(home, "Cam1"), makeImages(kFrames, kImageSize)), expected);
  const auto bases = home.recordings("Cam1");
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(home.get("Src\\Cam1", "File"), std::filesystem::path(bases[0]).filename().string());

  const std::vector<std::string> startup = {"Executing as service.",
                                            "Load Stuff",
                                            "Configuration loaded.",
                                            "Scripts Configuration loaded.",
                                            "Corp data loaded.",
                                            "Volume cleanup initialized.",
                                            "LoadFlowrecs_12",
                                            "UpdateDBID2Data",
                                            "Form.QueryUnload: UnloadMode=1.",
                                            "Form.Unload."};
  const auto lines = home.logLines();
  // Matches startup as a subsequence: other log lines may come between, but the order must hold.
  // If "Configuration loaded." were missing, at would stay at 2 and the failure message would name
  // that entry.
  size_t at = 0;
  for (const auto& line : lines)
    if (at < startup.size() && line == startup[at]) ++at;
  EXPECT_EQ(at, startup.size()) << "missing in order: " << (at < startup.size() ? startup[at] : "");
  EXPECT_TRUE(home.logContains("ID2InfoUpdate="));
  EXPECT_EQ(lines.back(), "Form.Unload.");
}

TEST_F(ServerProcess, SigintStopsLikeSigterm) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun server(home);
  // More than five records prove that recording is under way, so the signal meets a busy program
  // and not one still starting.
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > 5; }));
  server.signal(SIGINT);
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_TRUE(home.logHas("Form.Unload."));
}

TEST_F(ServerProcess, RestartResumesTheRecordingInANewSegment) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  int firstRun = 0;
  {
    ServerRun server(home);
    ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > 10; }));
    server.signal(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
    // Counted again after the exit, because the stop may still write frames that were pending when
    // the wait above ended. The second run must then add more than ten to this final count.
    firstRun = home.framesRecorded("Cam1");
  }
  const std::string file = home.get("Src\\Cam1", "File");
  {
    ServerRun server(home);
    ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > firstRun + 10; }));
    server.signal(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0);
  }
  EXPECT_EQ(home.get("Src\\Cam1", "File"), file);
  const auto bases = home.recordings("Cam1");
  ASSERT_EQ(bases.size(), 1u);
  const Recording rec(bases[0]);
  ASSERT_EQ(rec.segmentCount(), 2u);
  EXPECT_EQ(rec.segment(1).startFrame, rec.segment(0).endFrame + 1);
  // Each run starts at the camera's first image and follows its order.
  const auto indices = imageIndices(recordedFrames(home, "Cam1"), makeImages(16, kImageSize));
  // The expected image number restarts with the second segment. If that began at record 12, record
  // 11 would be image 11, record 12 image 0 and record 29 image (29 - 12) % 16 = 1.
  const int second = rec.segment(1).startFrame;
  for (int r = 0; r < static_cast<int>(indices.size()); ++r)
    ASSERT_EQ(indices[static_cast<size_t>(r)], (r < second ? r : r - second) % 16) << "record " << r;
}

TEST_F(ServerProcess, SecondInstanceExitsWithOneAndTheFirstKeepsRecording) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun first(home);
  // The first instance must be well into its start-up before a rival is launched; started side by
  // side, either of them could win.
  ASSERT_TRUE(waitForLog("LoadFlowrecs_12"));
  for (const auto& args : {std::vector<std::string>{"-service"}, std::vector<std::string>{"-window"}}) {
    ServerRun second(home, {}, args);
    EXPECT_EQ(second.waitExit(), 1) << args[0];
  }
  EXPECT_TRUE(home.logHas("Another instance is running."));
  EXPECT_TRUE(first.running());
  // Read after both rivals have exited, so the ten further frames show that the first instance
  // went on recording after turning them away.
  const int before = home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > before + 10; }));
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0);
}

TEST_F(ServerProcess, StopsCleanlyWhatEverTheCamerasDo) {
  // One camera that is not there, one that never answers.
  camera.options.misbehaviour = tools::FakeCamera::Misbehaviour::kSilent;
  // Nothing listens on this port, which covers the failing connection; the silent camera covers
  // one that opens and then stays without an answer.
  home.addCamera("Absent", freeLoopbackPort(), 1);
  home.addCamera("Silent", camera.port(), 2);
  ServerRun server(home);
  // The connection count makes sure that the program is already talking to the silent camera, so
  // the stop has to end a wait that is really pending.
  ASSERT_TRUE(waitFor([&] { return camera.connectionCount() >= 1 && home.logHas("LoadFlowrecs_12"); }));
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_EQ(home.logLines().back(), "Form.Unload.");
}

TEST_F(ServerProcess, AStopBeforeTheStartUpEndsWithoutLoading) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun server(home);
  // Blocked from the first instruction on, the signal waits for the wrapper.
  ASSERT_TRUE(waitFor([&] { return home.logHas("Executing as service."); }));
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_FALSE(home.logHas("Load Stuff"));
  EXPECT_TRUE(home.logHas("Form.Unload."));
  // The camera is configured and would be contacted after a normal load, so zero connections
  // confirm from outside what the log says about nothing being loaded.
  EXPECT_EQ(camera.connectionCount(), 0);
}

TEST_F(ServerProcess, AHomeWhereTheLockCannotBeTakenIsAFailedStart) {
  // The hive and the log elsewhere, the home itself missing.
  home.set("", "LogPath", home.file("elsewhere.log"));
  // Naming the hive separately lets the program still find LogPath although its home does not
  // exist; otherwise there would be no known place to look for its message.
  ServerRun server(home, {"VARNEL_REGISTRY=" + home.file("registry.hive"), "VARNEL_HOME=" + home.file("missing")});
  EXPECT_EQ(server.waitExit(), 1);
  const std::string log = slurp(home.file("elsewhere.log"));
  EXPECT_NE(log.find("Unable to take the instance lock: " + home.file("missing")), std::string::npos) << log;
  // A second instance also exits with 1, so the exit code alone cannot tell the two failures
  // apart; the log text does.
  EXPECT_EQ(log.find("Another instance is running."), std::string::npos);
}

TEST_F(ServerProcess, TheDefaultLogIsNamedAfterTheRunningFile) {
  // A copy is a program of its own; a symlink is another path to the same
  // file, whose name counts.
  ScratchFolder bin;
  const std::filesystem::path built = VARNEL2SRV_PATH;
  std::filesystem::copy_file(built, bin.file("Recorder"));
  std::filesystem::copy_file(built, bin.file("Recorder2.bin"));
  std::filesystem::create_symlink(built, bin.file("Linked"));
  for (const auto& [program, log] : std::vector<std::pair<std::string, std::string>>{
           {"Recorder", "Recorder.log"}, {"Recorder2.bin", "Recorder2.log"}, {"Linked", "Varnel2Srv.log"}}) {
    // A fresh home for each program keeps the logs of the earlier ones out of the listing below.
    ServerHome own;
    // The logs in the home, by name, once one of them shows the start-up.
    const auto logs = [&own] {
      // Searches by extension and content because the file name is the very thing under test.
      // Comparing the whole list at the end also catches a second log under another name.
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(own.path()))
        if (e.path().extension() == ".log" && slurp(e.path().string()).find("Load Stuff") != std::string::npos)
          names.push_back(e.path().filename().string());
      return names;
    };
    ServerRun server(own, {}, {"-service"}, true, "", bin.file(program));
    ASSERT_TRUE(server.started()) << program;
    ASSERT_TRUE(waitFor([&] { return !logs().empty(); })) << program;
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0) << program;
    EXPECT_EQ(logs(), std::vector<std::string>{log}) << program;
  }
}

TEST_F(ServerProcess, AHangUpDoesNotStopTheService) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun server(home);
  ASSERT_TRUE(waitForLog("LoadFlowrecs_12"));
  server.signal(SIGHUP);
  ASSERT_TRUE(waitForLog("Hang-up signal ignored: the service reads its configuration when it starts."));
  EXPECT_TRUE(server.running());
  // SIGHUP ends a process by default, so being alive is the first check; frames recorded beyond
  // this count show that the service also keeps working.
  const int before = home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > before + 10; }));
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_EQ(home.logLines().back(), "Form.Unload.");
}

TEST_F(ServerProcess, TheWindowedProgramStopsLikeQuitOnEachStopSignalWithEveryFrameWritten) {
  constexpr int kFrames = 30;
  serve(kFrames + 1, false);
  home.addCamera("Cam1", camera.port(), 1);
  int run = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Without this the log checks below could be satisfied by lines left from the previous
    // signal's run.
    std::filesystem::remove(home.file("Varnel2Srv.log"));
    std::filesystem::remove_all(home.dataFolder("Cam1"));
    home.set("Src\\Cam1", "File", "");  // a new recording every run
    home.set("Src\\Cam1", "FileTime", "");
    ++run;
    ServerRun server(home, {}, {"-window"});
    // The camera counts parts over its whole life, not per connection, so the target grows with
    // the run: 31, 62, then 93.
    ASSERT_TRUE(waitFor([&] { return camera.partsSent() == run * (kFrames + 1); }));
    // At once: whatever the saver has not written yet is written by the stop.
    server.signal(sig);
    EXPECT_EQ(server.waitExit(), 0);
    EXPECT_TRUE(home.logHas("Executing as application."));
    EXPECT_TRUE(home.logHas("Signal " + std::to_string(sig) + " received: stopping."));
    EXPECT_EQ(home.logLines().back(), "Form.Unload.");
    std::vector<int> expected(kFrames);
    for (int i = 0; i < kFrames; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(imageIndices(recordedFrames(home, "Cam1"), makeImages(kFrames, kImageSize)), expected);
  }
}

TEST_F(ServerProcess, WithoutADisplayTheWindowedProgramSaysHowToRunHeadless) {
  serve(16, true);
  const std::string errors = home.file("stderr.txt");
  ServerRun server(home, {}, {"-window"}, false, errors);
  ASSERT_TRUE(waitForLog("Load Stuff"));
  const std::string said = slurp(errors);
  EXPECT_NE(said.find("no display, so the server runs without a window"), std::string::npos) << said;
  EXPECT_NE(said.find("\"Varnel2Srv -service\""), std::string::npos) << said;
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  // With a display (offscreen here) nothing is said.
  std::filesystem::remove(home.file("Varnel2Srv.log"));
  // The first program has exited by now, so the home is free again. Its log was removed so that
  // the wait below cannot match the old line, and the error file starts empty, so the notice of
  // the first run cannot reappear in it.
  ServerRun windowed(home, {}, {"-window"}, true, errors);
  ASSERT_TRUE(waitForLog("Load Stuff"));
  windowed.signal(SIGTERM);
  EXPECT_EQ(windowed.waitExit(), 0);
  EXPECT_EQ(slurp(errors).find("no display"), std::string::npos);
}

TEST_F(ServerProcess, AKeyNameThatCannotNameAFolderIsNotRecordedAnywhere) {
  serve(16, true);
  // Without DBPath the key name would be the folder below Data.
  const std::vector<std::string> badNames = {"a/../../Escaped", "..", "x:y"};
  for (const auto& name : badNames) {
    const std::string key = "Src\\" + name;
    home.set(key, "Address", "127.0.0.1");
    home.set(key, "Port", std::to_string(camera.port()));
    home.set(key, "Url", "/video.cgi HTTP/1.0");
    // The position in badNames, taken by pointer difference, gives the ids 10, 11 and 12, clear of
    // Cam1's 1. This works because name is a reference into the vector and not a copy.
    home.set(key, "SrcID", std::to_string(10 + static_cast<int>(&name - badNames.data())));
    home.set(key, "DoSave", "1");
    home.set(key, "DoMD", "0");
  }
  // A valid source beside the bad ones shows that they are skipped one by one without stopping the
  // load, and its frames tell when recording has begun.
  home.addCamera("Cam1", camera.port(), 1);
  ServerRun server(home);
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > 5; }));
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  for (const auto& name : badNames)
    EXPECT_TRUE(home.logContains("Source " + name + " not loaded: its name cannot name a folder.")) << name;
  // The only recording files in the home are Cam1's.
  std::vector<std::string> elsewhere;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
    if (e.path().extension() == ".id2" && e.path().parent_path() != home.dataFolder("Cam1"))
      elsewhere.push_back(e.path().string());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(elsewhere.empty()) << elsewhere.front();
  // Taken as a path below Data, "a/../../Escaped" climbs out of a and then out of Data, which
  // would land here.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/Escaped"));
}

// A datagram socket standing in for the service manager's.
class NotifySocket {
 public:
  // Has to be constructed before the server starts, since a datagram sent to a path where no
  // socket is bound is lost. Non-blocking mode lets messages() stop when the queue is empty.
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Every message received so far.
  const std::vector<std::string>& messages() {
    // Each receive takes one whole datagram, so messages stay separate. They are collected in
    // messages_ because reading removes them from the socket, and later questions must still see
    // them.
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) messages_.emplace_back(buf, static_cast<size_t>(n));
    return messages_;
  }
  bool received(const std::string& line) {
    // One message may carry several lines. Framing both sides with line breaks makes the match
    // cover a full line: "READY=1" is found in "READY=1\nSTATUS=Running" but not in "READY=10".
    for (const auto& m : messages())
      if (("\n" + m + "\n").find("\n" + line + "\n") != std::string::npos) return true;
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

TEST_F(ServerProcess, ReadyAndStoppingReachTheNotifySocket) {
  serve(16, true);
  home.addCamera("Cam1", camera.port(), 1);
  NotifySocket notify(home.file("notify.sock"));
  ServerRun server(home, {"NOTIFY_SOCKET=" + home.file("notify.sock")});
  ASSERT_TRUE(waitFor([&] { return notify.received("READY=1"); }));
  // Checked before the signal, so that the later STOPPING=1 can be put down to the stop.
  EXPECT_FALSE(notify.received("STOPPING=1"));
  ASSERT_TRUE(waitForLog("LoadFlowrecs_12"));
  server.signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return notify.received("STOPPING=1"); }));
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_TRUE(notify.received("STATUS=Running"));
  EXPECT_TRUE(notify.received("STATUS=Stopped"));
}

TEST_F(ServerProcess, ServiceModeOnlyForExactlyTheSwitch) {
  serve(16, true);
  // "-SERVICE" is the service; a blank before the switch or a further word
  // make the windowed program (offscreen here), which logs so.
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-SERVICE"}, "Executing as service."},
           {{" -service"}, "Executing as application."},
           {{"-service", "x"}, "Executing as application."}}) {
    std::filesystem::remove(home.file("Varnel2Srv.log"));
    ServerRun server(home, {}, args);
    ASSERT_TRUE(waitForLog("Load Stuff")) << args[0];
    EXPECT_TRUE(home.logHas(line)) << args[0];
    server.signal(SIGTERM);
    // The next round reuses this home, so the program must have ended before its log is removed
    // and another instance is started.
    server.waitExit();
  }
}

}  // namespace
}  // namespace varnel::testing
