#pragma once

// A source folder written by the stream engine's saver: two recordings,
// three segments with a gap, more than 1000 records in one block, a text
// frame over 1 MB, event lists, and a stretch across midnight. Built once
// per test program.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/varneldb/VarnelDB.h"
#include "components/varneldb/tests/RecordingBuilder.h"
#include "rewindle/Rewindle.h"

namespace varnel::testing {

constexpr int32_t kDay = 41321;  // 16 February 2013
constexpr int32_t kDate = 20130216;
constexpr int32_t kNextDate = 20130217;

// An event list frame: {Int32 L, Double date, Double seconds, text}...
inline std::string eventList(const std::vector<std::pair<double, std::string>>& events, double day) {
  std::string out;
  for (const auto& [seconds, text] : events) {
    const auto len = static_cast<int32_t>(16 + text.size());
    char head[20];
    std::memcpy(head, &len, 4);
    std::memcpy(head + 4, &day, 8);
    std::memcpy(head + 12, &seconds, 8);
    out.append(head, 20);
    out += text;
  }
  return out;
}

inline std::string textOf(int i) {
  return "RECEIPT " + std::to_string(i) + (i % 3 == 0 ? " Total 12.50 EUR" : " total 3.10 eur") +
         (i % 7 == 0 ? " void" : "");
}

struct SourceRecording {
  TempFolder folder;
  std::unique_ptr<Reference> ref;

  SourceRecording() {
    RecordingBuilder b(folder.path());
    b.newFile(kDay, 10 * 3600);
    // Block 1: 1500 frames 0.2 s apart from 10:00:00.
    for (int i = 0; i < 1500; ++i) {
      const double t = 10 * 3600 + i * 0.2;
      const auto motion = static_cast<uint8_t>((i * 7) % 102);
      if (i % 10 == 3) {
        b.add(2, textOf(i), kDay, t, motion);
      } else if (i % 37 == 5) {
        b.add(7,
              eventList({{t - 3, "door open " + std::to_string(i)},
                         {t - 2, "badge 77"},
                         {t - 1, "alarm Total " + std::to_string(i)}},
                        kDay),
              kDay, t, motion);
      } else {
        b.add(1, std::string(100 + i % 50, static_cast<char>(i)), kDay, t, motion);
      }
    }
    // A gap of ten minutes, then block 2: 300 frames 1 s apart from 10:15:00,
    // one of them a text over 1 MB with a word at its end.
    b.newSegment();
    for (int i = 0; i < 300; ++i) {
      const double t = 10 * 3600 + 15 * 60 + i;
      if (i == 150) {
        std::string big(1200000, 'x');
        big += " BIGNEEDLE";
        b.add(2, big, kDay, t, 5);
      } else if (i % 5 == 0) {
        b.add(2, "late " + textOf(i), kDay, t, 50);
      } else {
        b.add(1, std::string(80, 'j'), kDay, t, static_cast<uint8_t>(i % 101));
      }
    }
    // A second recording across midnight: 23:59:00 to 00:01:00, 0.5 s apart.
    b.newFile(kDay, 23 * 3600 + 50 * 60);
    for (int i = 0; i < 240; ++i) {
      double t = 23 * 3600 + 59 * 60 + i * 0.5;
      int32_t day = kDay;
      if (t >= 86400) {
        t -= 86400;
        day = kDay + 1;
      }
      if (i % 4 == 1) {
        b.add(2, "night " + textOf(i), day, t, 1);
      } else {
        b.add(1, std::string(60, 'n'), day, t, static_cast<uint8_t>(100 - i % 50));
      }
    }
    b.finish();
    ref = std::make_unique<Reference>(folder.path());
  }

  std::shared_ptr<VarnelDB> open(int16_t id = 7) const {
    auto db = std::make_shared<VarnelDB>();
    db->Open(id, folder.path(), 0, -1);
    return db;
  }
};

// The fixture is expensive to write: one per test program.
inline const SourceRecording& sourceRecording() {
  static const SourceRecording recording;
  return recording;
}

// Events of one control, recorded.
struct EventLog {
  int dataReady = 0;
  int sameData = 0;
  std::vector<std::pair<int, std::string>> debug;
  std::vector<int> progress;
  struct Complete {
    int type, code, date, time;
    bool doLoad;
    std::vector<int32_t> counts;
  };
  std::vector<Complete> completes;

  void attach(Rewindle& r) {
    r.DataReady = [this] { ++dataReady; };
    r.SameData = [this] { ++sameData; };
    r.DebugEvent = [this](uint8_t level, const std::string& text) { debug.emplace_back(level, text); };
    r.ProgressEvent = [this](uint8_t p) { progress.push_back(p); };
    r.SearchComplete = [this](uint8_t type, int16_t code, int32_t date, int32_t time, bool doLoad,
                              const std::vector<int32_t>& counts) {
      completes.push_back({type, code, date, time, doLoad, counts});
    };
  }
};

}  // namespace varnel::testing
