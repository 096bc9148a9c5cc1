// The client protocol against the running program: a login, a replaced
// corporate configuration that survives a restart, live frames of its
// camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/CorpConfigFormat.h"
#include "server/tests/ClientTestSupport.h"
#include "server/tests/PlaybackTestSupport.h"
#include "server/tests/ServerTestSupport.h"

extern char** environ;

namespace varnel::testing {
namespace {

// Varnel2Srv -service on the home, stopped with SIGTERM.
class Program {
 public:
  explicit Program(const ServerHome& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("VARNEL_HOME=", 0) != 0 && var.rfind("VARNEL_REGISTRY=", 0) != 0 &&
          var.rfind("NOTIFY_SOCKET=", 0) != 0)
        env.push_back(var);
    }
    env.push_back("VARNEL_HOME=" + home.path());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = VARNEL2SRV_PATH, arg = "-service";
    char* argv[] = {path.data(), arg.data(), nullptr};
    if (::posix_spawn(&pid_, VARNEL2SRV_PATH, nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // SIGTERM, then the exit code.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    int code = -1;
    if (waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
    return code;
  }

 private:
  pid_t pid_ = -1;
};

uint16_t listenPort(const ServerHome& home) { return static_cast<uint16_t>(std::stoi(home.get("", "ListenPort"))); }

// Connects once the program listens.
std::unique_ptr<RawClient> connectWhenUp(uint16_t port) {
  std::unique_ptr<RawClient> client;
  waitFor([&] {
    client = std::make_unique<RawClient>(port);
    return client->connected();
  });
  return client;
}

TEST(ClientProcess, LoginLiveFramesAndACorporateConfigurationThatSurvivesARestart) {
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  serveImages(camera, makeImages(8, 20000), true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "first-pass");
  const uint16_t port = listenPort(home);

  CorpConfig next;
  next.CorpUsers.push_back({"admin", HashPassword("admin-pass"), 16, {}});
  const std::string nextBytes = SerializeCorpConfig(next, 0).value();
  {
    Program program(home);
    auto client = connectWhenUp(port);
    ASSERT_TRUE(client && client->connected());
    ASSERT_EQ(loginAs(*client, "varnel", HashPassword("first-pass")), 1);
    // Live frames of the program's camera.
    RawClient viewer(port);
    ASSERT_EQ(loginAs(viewer, "varnel", HashPassword("first-pass")), 1);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0003");
    m.SetField(FIELD_NGN_ID, IntegerToChars(3));
    ASSERT_TRUE(viewer.send(m));
    const auto images = makeImages(8, 20000);
    bool sawImage = false;
    for (int i = 0; i < 50 && !sawImage; ++i) {
      ASSERT_TRUE(viewer.next(m));
      sawImage = m.GetField(4, "") == std::string(1, '\x01');
      if (sawImage) {
        EXPECT_NE(std::find(images.begin(), images.end(), m.GetField(2, "")), images.end());
      }
    }
    EXPECT_TRUE(sawImage);
    // The new configuration.
    ParamMessage set;
    set.SetField(FIELD_MESSAGE, "0032");
    set.SetField(20, nextBytes);
    ASSERT_TRUE(client->send(set));
    ASSERT_TRUE(client->next(m));
    EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0033");
    EXPECT_EQ(program.stop(), 0);
  }
  EXPECT_TRUE(readFile(home.file("CorpData.vgf")) == nextBytes);
  {
    Program program(home);
    auto client = connectWhenUp(port);
    ASSERT_TRUE(client && client->connected());
    ASSERT_EQ(loginAs(*client, "admin", HashPassword("admin-pass")), 1);
    ASSERT_TRUE(client->send("0034"));
    ParamMessage m;
    ASSERT_TRUE(client->next(m));
    EXPECT_TRUE(m.GetField(20, "") == nextBytes);
    // The fallback user is gone with the file in force.
    RawClient old(port);
    EXPECT_EQ(loginAs(old, "varnel", HashPassword("first-pass")), 0);
    EXPECT_EQ(program.stop(), 0);
  }
  EXPECT_EQ(home.logContains("first-pass"), false);
}

// Playback from the running program: a player on its camera's source and
// a recorded frame by its time, byte for byte.
TEST(ClientProcess, PlaybackOfWhatTheProgramRecorded) {
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  const auto images = makeImages(8, 20000);
  serveImages(camera, images, true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "play-pass");
  Program program(home);
  auto owner = connectWhenUp(listenPort(home));
  ASSERT_TRUE(owner && owner->connected());
  ASSERT_EQ(loginAs(*owner, "varnel", HashPassword("play-pass")), 1);
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0005");
  m.SetField(2, IntegerToChars(3));
  ASSERT_TRUE(owner->send(m));
  ASSERT_TRUE(owner->next(m));
  ASSERT_EQ(m.GetField(FIELD_MESSAGE, ""), "0006");
  ASSERT_EQ(CharsToInteger(m.GetField(5, "")), 1);
  const std::string track = m.GetField(100, "").substr(0, 2);
  // A frame the program wrote, asked for by its stamp once the index knows it.
  std::vector<FileFrame> frames;
  // (Read again until the frame's bytes are in the file as well as its record.)
  ASSERT_TRUE(waitFor([&] {
    frames = readRecordings(home.dataFolder("Cam1"));
    return frames.size() >= 5 && std::find(images.begin(), images.end(), frames[3].data) != images.end();
  }));
  const FileFrame f = frames[3];
  bool served = false;
  ASSERT_TRUE(waitFor([&] {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0029");
    request.SetField(2, td(f.date, f.time));
    request.SetField(FIELD_NGN_ID, track);
    ParamMessage reply;
    if (!owner->send(request) || !owner->next(reply) || reply.GetField(FIELD_MESSAGE, "") != "0030") return true;
    served = reply.GetField(2, "") == f.data && CharsToLong(reply.GetField(3, "")) == f.pos;
    return served;
  }));
  EXPECT_TRUE(served);
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace varnel::testing
