#pragma once

// A server home for tests: a scratch VARNEL_HOME with its registry hive,
// written through the registry API, and the log read back line by line.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/RegUtils.h"
#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"
#include "platform/EventLoop.h"
#include "platform/tests/FreeLoopbackPort.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel::testing {

inline const std::string kRoot = "Software\\Brenvik\\Varnel2\\";

class ServerHome {
 public:
  ServerHome() : reg_(std::filesystem::path(folder_.path()) / "registry.hive") {
    // Every line, a free port on loopback only.
    set("", "DebugLevel", "0");
    set("", "ListenAddress", "127.0.0.1");
    set("", "ListenPort", std::to_string(freeLoopbackPort()));
  }

  // The home without a trailing "/".
  std::string path() const { return folder_.path().substr(0, folder_.path().size() - 1); }
  std::string file(const std::string& name) const { return folder_.path() + name; }
  RegUtils& reg() { return reg_; }

  void set(const std::string& subKey, const std::string& name, const std::string& value) {
    reg_.Registry_Set(kRoot + subKey, name, value);
  }
  std::string get(const std::string& subKey, const std::string& name) const {
    return reg_.Registry_Get(kRoot + subKey, name, "");
  }

  // A camera source recording into Data/<name> (no trailing "/", as users write it).
  void addCamera(const std::string& name, uint16_t port, int srcId) {
    const std::string key = "Src\\" + name;
    set(key, "Address", "127.0.0.1");
    set(key, "Port", std::to_string(port));
    set(key, "Url", "/video.cgi HTTP/1.0");
    set(key, "DBPath", dataFolder(name));
    set(key, "SrcID", std::to_string(srcId));
    set(key, "DoSave", "1");
    set(key, "DoMD", "0");
    set(key, "SaveInterval", "10");
  }
  std::string dataFolder(const std::string& name) const { return path() + "/Data/" + name; }

  // The texts of the log's lines, in order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    const std::string all = slurp(file("Varnel2Srv.log"));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      const size_t text = line.find("] ");
      lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
      start = end + 1;
    }
    return lines;
  }
  bool logHas(const std::string& text) const {
    for (const auto& l : logLines())
      if (l == text) return true;
    return false;
  }
  bool logContains(const std::string& part) const {
    for (const auto& l : logLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // The base paths of the recordings in a source's folder, oldest first.
  std::vector<std::string> recordings(const std::string& name) const {
    std::vector<std::string> bases;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataFolder(name), ec))
      if (e.path().extension() == ".id2") bases.push_back(dataFolder(name) + "/" + e.path().stem().string());
    std::sort(bases.begin(), bases.end());
    return bases;
  }
  // Frames recorded so far in a source's recordings.
  int framesRecorded(const std::string& name) const {
    int n = 0;
    for (const auto& base : recordings(name)) n += Recording(base).lastFrame() + 1;
    return n;
  }

 private:
  ScratchFolder folder_;
  RegUtils reg_;
};

// Runs the event loop (the cameras serve meanwhile) until pred holds.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return platform::runEventLoopUntil(pred, timeout);
}

// A streaming camera of the given images, one part every interval.
inline void serveImages(tools::FakeCamera& cam, const std::vector<std::string>& images, bool loop, int intervalMs) {
  for (const auto& image : images) cam.options.parts.push_back({"image/jpeg", image});
  cam.options.loop = loop;
  cam.options.partIntervalMs = intervalMs;
}

inline std::vector<std::string> makeImages(int count, size_t size) {
  std::vector<std::string> images;
  for (int i = 0; i < count; ++i) images.push_back(tools::FakeCamera::makeImage(size, static_cast<uint32_t>(i)));
  return images;
}

// Which of the images each frame is (-1: none of them), so that failures
// print small numbers instead of frame bytes.
inline std::vector<int> imageIndices(const std::vector<std::string>& frames, const std::vector<std::string>& images) {
  std::vector<int> indices;
  for (const auto& f : frames) {
    int found = -1;
    for (size_t i = 0; i < images.size() && found < 0; ++i)
      if (images[i] == f) found = static_cast<int>(i);
    indices.push_back(found);
  }
  return indices;
}

// The frames of every recording of a source, in order.
inline std::vector<std::string> recordedFrames(const ServerHome& home, const std::string& name) {
  std::vector<std::string> frames;
  for (const auto& base : home.recordings(name)) {
    const Recording rec(base);
    for (int32_t r = 0; r <= rec.lastFrame(); ++r) frames.push_back(rec.frame(static_cast<size_t>(r)));
  }
  return frames;
}

}  // namespace varnel::testing
