#pragma once

// Test support: recordings written by the stream engine's own saver
// (RecordingFiles + FrameSaver) on a hand-driven clock, for tests and
// benchmarks that need more frames than a camera run gives. Frames keep the
// stamps given here; saving is unthinned (save interval 0).

#include <cstdint>
#include <memory>
#include <string>

#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/FrameSaver.h"
#include "flowrec/RecordingFiles.h"
#include "platform/Clock.h"

namespace varnel::testing {

class RecordingBuilder {
 public:
  // folder ends with "/"; frames are saved in passes of batch frames.
  explicit RecordingBuilder(const std::string& folder, int16_t fileLimitMB = 100, int32_t batch = 200)
      : clock_(std::make_shared<platform::ManualClock>()), files_(clock_), saver_(clock_), batch_(batch) {
    files_.setDBPath(folder);
    files_.setFileLimitValue(fileLimitMB);
    files_.onDebugEvent = saver_.onDebugEvent = [](uint8_t, const std::string&) {};
  }
  ~RecordingBuilder() { finish(); }
  RecordingBuilder(const RecordingBuilder&) = delete;
  RecordingBuilder& operator=(const RecordingBuilder&) = delete;

  // A new recording, named after (day, seconds).
  void newFile(int32_t day, double seconds) {
    flush();
    clock_->set({day, seconds});
    files_.CreateNewDBFile(-1);
  }
  // The next frame starts a new segment (a gap or a reconnect).
  void newSegment() {
    flush();
    files_.setNewSegment(true);
  }
  void add(uint8_t type, std::string data, int32_t day, double seconds, uint8_t motion = 0) {
    auto f = std::make_shared<VarnelFrame>();
    f->setData(type, std::move(data));
    f->setDate(day);
    f->setTime(seconds);
    f->setFixedTime(true);
    f->setMotionLevel(motion);
    queue_.add(f);
    lastDay_ = day;
    lastSeconds_ = seconds;
    if (queue_.count() >= batch_) flush();
  }
  void flush() {
    if (queue_.isEmpty()) return;
    platform::LocalDateTime at{lastDay_, lastSeconds_ + 0.0005};
    if (at.seconds >= 86400) at = {lastDay_ + 1, at.seconds - 86400};
    clock_->set(at);
    saver_.SaveFrame(files_, queue_, 1, 0);
  }
  void finish() {
    if (finished_) return;
    finished_ = true;
    flush();
    files_.CloseDBFiles();
  }
  RecordingFiles& files() { return files_; }
  FrameSaver& saver() { return saver_; }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
  RecordingFiles files_;
  FrameSaver saver_;
  FrameSaver::FrameQueue queue_;
  int32_t batch_;
  int32_t lastDay_ = 0;
  double lastSeconds_ = 0;
  bool finished_ = false;
};

}  // namespace varnel::testing
