#pragma once

// The real program started as a process and driven over plain sockets.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/clients/tests/ClientTestSupport.h"
#include "server/playback/tests/PlaybackTestSupport.h"
#include "server/process/tests/ServerTestSupport.h"

extern char** environ;

namespace varnel::testing {

// Varnel2Srv -service on the home, stopped with SIGTERM; with a descriptor
// limit, started under that soft and hard limit.
class Program {
 public:
  explicit Program(const ServerHome& home, rlim_t descriptorLimit = 0) {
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
    if (descriptorLimit == 0) {
      if (::posix_spawn(&pid_, VARNEL2SRV_PATH, nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
      return;
    }
    const rlimit limit{descriptorLimit, descriptorLimit};
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls between fork and exec.
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::execve(VARNEL2SRV_PATH, argv, envp.data());
      ::_exit(127);
    }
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

  // The program has not ended (nor crashed).
  bool alive() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  // CPU seconds the program has used.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM", "VmStk").
  int64_t statusKiB(const std::string& name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return -1;
  }
  // Starts measuring the peak resident size afresh.
  void resetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  pid_t pid_ = -1;
};

// A connection that only connects: the system completes it in the
// listener's backlog whether or not the program accepts it.
// from: as bindSourceAddress.
inline int silentConnection(uint16_t port, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && from != nullptr) bindSourceAddress(fd, from);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

struct Descriptors {
  ~Descriptors() {
    for (const int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// Logs in, subscribes to the source and waits for an image frame of it.
inline void expectLiveImage(uint16_t port, const std::string& password, int16_t srcId) {
  RawClient viewer(port);
  ASSERT_TRUE(viewer.connected());
  ASSERT_EQ(loginAs(viewer, "varnel", HashPassword(password)), 1);
  ASSERT_TRUE(viewer.subscribe(srcId));
  ParamMessage m;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(viewer.next(m));
    if (m.GetField(4, "") == std::string(1, '\x01')) return;
  }
  FAIL() << "no image frame";
}

// Every frame of the camera's cycle, in order: none lost.
inline void expectNoFrameLost(const ServerHome& home, const std::vector<std::string>& images,
                              const std::string& source = "Cam1") {
  const auto indices = imageIndices(recordedFrames(home, source), images);
  ASSERT_FALSE(indices.empty());
  const int n = static_cast<int>(images.size());
  for (size_t r = 1; r < indices.size(); ++r)
    ASSERT_EQ(indices[r], (indices[r - 1] + 1) % n) << source << " record " << r;
}

inline uint16_t listenPort(const ServerHome& home) {
  return static_cast<uint16_t>(std::stoi(home.get("", "ListenPort")));
}

// Connects once the program listens.
inline std::unique_ptr<RawClient> connectWhenUp(uint16_t port) {
  std::unique_ptr<RawClient> client;
  waitFor([&] {
    client = std::make_unique<RawClient>(port);
    return client->connected();
  });
  return client;
}

}  // namespace varnel::testing
