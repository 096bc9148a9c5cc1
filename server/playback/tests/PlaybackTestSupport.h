#pragma once

// Playback through the protocol: the server in this process recording a
// fake camera (or holding a synthetic recording), an independent reader of
// the recording files, and a client that opens players and subscribes to
// their tracks over plain sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ByteStrings.h"
#include "common/RegUtils.h"
#include "common/SecureHash.h"
#include "flowrec/tests/RecordingReader.h"
#include "platform/Timer.h"
#include "server/clients/tests/ClientTestSupport.h"
#include "server/service/MainForm.h"
#include "server/service/tests/InProcessServer.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel::testing {

inline const std::string kPlaybackPassword = "play-pass";

// One frame as the recording files hold it.
struct FileFrame {
  std::string base;
  int32_t record = 0;
  int32_t pos = 0;
  int32_t len = 0;
  int32_t time = 0;
  int32_t date = 0;
  uint8_t motion = 0;
  uint8_t type = 0;
  std::string data;
};

// Every frame of every recording in a folder straight from the `.idx` and
// `.bin` files, in recording and record order; empty slots left out.
inline std::vector<FileFrame> readRecordings(const std::filesystem::path& folder) {
  std::vector<std::string> bases;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".idx") bases.push_back((folder / e.path().stem()).string());
  }
  std::sort(bases.begin(), bases.end());
  std::vector<FileFrame> frames;
  for (const auto& base : bases) {
    const Recording recording(base);
    for (size_t r = 0; r < recording.idxCount(); ++r) {
      const IdxRec rec = recording.record(r);
      if (rec.pos < 1 || rec.date <= 0) continue;
      if (static_cast<size_t>(rec.pos - 1 + rec.len) > recording.bin.size()) continue;
      frames.push_back({base, static_cast<int32_t>(r), rec.pos, rec.len, rec.time, rec.date,
                        static_cast<uint8_t>(rec.motion), static_cast<uint8_t>(rec.type), recording.frame(r)});
    }
  }
  return frames;
}

// Runs a step at every pass of the event loop, also inside a handler or a
// job that lets events run.
class EveryPass {
 public:
  explicit EveryPass(std::function<void()> step) {
    timer_.setInterval(1);
    timer_.onTimer = std::move(step);
    timer_.setEnabled(true);
  }

 private:
  platform::Timer timer_;
};

inline bool later(int32_t d1, int32_t t1, int32_t d2, int32_t t2) { return d1 > d2 || (d1 == d2 && t1 > t2); }

// A time field of the requests: time first, then date.
inline std::string td(int32_t date, int32_t time) { return LongToChars(time) + LongToChars(date); }

// Milliseconds since midnight of a packed time, and back.
inline int64_t msOf(int32_t hms) {
  return int64_t{hms / 10000000} * 3600000 + int64_t{hms / 100000 % 100} * 60000 + int64_t{hms % 100000};
}
inline int32_t hmsOf(int64_t ms) {
  return static_cast<int32_t>(ms / 3600000 * 10000000 + ms / 60000 % 60 * 100000 + ms % 60000);
}

// The server for playback: source "Cam1" recording the camera into
// recFolder() (or, with a port nothing listens on, only playing back what
// that folder holds), an archive, clients logging in with kPlaybackPassword.
inline ServerSetup playbackSetup(uint16_t cameraPort, bool save = true) {
  return {.password = kPlaybackPassword,
          .cameraPort = cameraPort,
          .sourceValues = {{"Streaming", "1"},
                           {"DoSave", save ? "1" : "0"},
                           {"SaveInterval", "10"},
                           {"ViewInterval", "20"},
                           {"DoMD", "0"}},
          .archive = true,
          .start = true};
}

// True once the index of the server's source covers the frame stamped (date, time).
inline bool indexCovers(InProcessServer& server, int32_t date, int32_t time) {
  const auto db = server.form->srcDB().entry(1);
  if (!db || db->GetBlockCount() < 1) return false;
  const FileBlockRecord b = db->GetFileBlock(db->GetBlockCount());
  return !later(date, time, b.lastDate, b.lastTime);
}

// A logged-in client connection.
class PlaybackClient : public RawClient {
 public:
  explicit PlaybackClient(uint16_t port, int receiveBuffer = 0) : RawClient(port, receiveBuffer) {
    loggedIn = loginAs(*this, "varnel", HashPassword(kPlaybackPassword)) == 1;
  }
  bool loggedIn = false;

  // "0005"; the reply "0006" (field 1 empty when none came).
  ParamMessage openPlayer(const std::string& sourceIds, const std::vector<std::string>& codes = {},
                          bool withSources = true) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0005");
    if (withSources) m.SetField(2, sourceIds);
    if (!codes.empty()) {
      std::string files;
      for (const auto& c : codes) files += IntegerToChars(static_cast<int16_t>(c.size())) + c;
      m.SetField(3, files);
    }
    ParamMessage reply;
    if (!send(m) || !nextCode(reply, "0006")) reply.Clear();
    return reply;
  }
  // The next message with the code, skipping others.
  bool nextCode(ParamMessage& m, const std::string& code, std::chrono::milliseconds wait = kWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (!next(m, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())))
        return false;
      if (m.GetField(FIELD_MESSAGE, "") == code) return true;
    }
    return false;
  }
};

// The track id of track t of a "0006".
inline int16_t trackId(const ParamMessage& reply, int t) {
  return CharsToInteger(reply.GetField(99 + t, "").substr(0, 2));
}

inline std::string sourceIds(std::initializer_list<int16_t> ids) {
  std::string out;
  for (const int16_t id : ids) out += IntegerToChars(id);
  return out;
}

}  // namespace varnel::testing
