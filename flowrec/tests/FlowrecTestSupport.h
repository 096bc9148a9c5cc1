#pragma once

// Shared pieces of the control's tests: a registry in memory, a filter that
// records every frame passing the chain, and a log of the control's messages.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "components/varnelbase/VarnelFrame.h"
#include "filters/IVarnelFrameFilter.h"
#include "filters/VarnelFrameFilterChain.h"
#include "filters/VarnelFrameFilterResult.h"
#include "flowrec/Flowrec.h"
#include "platform/EventLoop.h"

namespace varnel::testing {

struct SeenFrame {
  uint8_t type = 0;
  std::string data;
  int32_t number = 0;
  double date = 0;
  double time = 0;
  uint32_t saveFlags = 0;
};

// Records a copy of every frame and passes it on unchanged.
class RecordingFilter : public IVarnelFrameFilter {
 public:
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& frame) override {
    seen.push_back({frame->getDataType(), std::string(frame->dataView()), frame->getFrameNumber(), frame->getDate(),
                    frame->getTime(), frame->getSaveFlags()});
    if (onFrame) onFrame(*frame);
    getResult()->setErrorCode(0);
    getResult()->setResultFrame(frame);
    return getResult();
  }
  std::vector<SeenFrame> seen;
  std::function<void(VarnelFrame&)> onFrame;
};

// One control wired to an in-memory registry, a message log and a
// recording filter, with short time-outs.
class ControlHarness {
 public:
  explicit ControlHarness(std::shared_ptr<const platform::Clock> clock = platform::Clock::system())
      : dir(makeDir()), rec(std::make_unique<Flowrec>(std::move(clock))) {
    reg["DBPath"] = dir.string() + "/";
    reg["ViewInterval"] = "20";
    rec->registryRead = [this](const std::string& key, const std::string& name, const std::string& def) {
      keysRead.push_back(key);
      const auto it = reg.find(name);
      return it == reg.end() ? def : it->second;
    };
    rec->registryWrite = [this](const std::string&, const std::string& name, const std::string& value) {
      written[name] = value;
    };
    rec->DebugEvent = [this](uint8_t level, const std::string& text) {
      log.emplace_back(level, text);
      if (onDebug) onDebug(level, text);
    };
    rec->DataReady = [this] { ++dataReady; };
    rec->timeouts = {300, 300, 300, 400, 600, 150, 200};
    chain->addFilter(filter);
  }
  ~ControlHarness() {
    rec.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Time-outs long enough that only a broken camera meets them, for tests of
  // the happy path on a loaded machine.
  void relaxTimeouts() { rec->timeouts = {5000, 5000, 5000, 5000, 600, 150, 2000}; }

  void start(const std::string& source = "Cam1") {
    rec->InitEngineFromReg(source, "Software\\Brenvik\\Varnel2\\");
    rec->PrepareEngine();
    rec->setFilterChain(chain);
    rec->Connect();
  }

  bool logged(const std::string& text) const { return count(text) > 0; }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& [level, t] : log) n += t == text ? 1 : 0;
    return n;
  }
  // Index of the first message equal to text at or after from; -1 when none.
  int find(const std::string& text, size_t from = 0) const {
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].second == text) return static_cast<int>(i);
    }
    return -1;
  }
  static bool waitFor(const std::function<bool()>& pred, int ms = 5000) {
    return platform::runEventLoopUntil(pred, std::chrono::milliseconds(ms));
  }

  std::filesystem::path dir;
  std::map<std::string, std::string> reg;
  std::map<std::string, std::string> written;
  std::vector<std::string> keysRead;
  std::vector<std::pair<int, std::string>> log;
  std::function<void(uint8_t, const std::string&)> onDebug;
  int dataReady = 0;
  std::shared_ptr<RecordingFilter> filter = std::make_shared<RecordingFilter>();
  std::shared_ptr<VarnelFrameFilterChain> chain = std::make_shared<VarnelFrameFilterChain>();
  std::unique_ptr<Flowrec> rec;

 private:
  static std::filesystem::path makeDir() {
    static int counter = 0;
    auto p = std::filesystem::temp_directory_path() /
             ("flowrec-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(p);
    return p;
  }
};

}  // namespace varnel::testing
