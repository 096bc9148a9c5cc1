#pragma once

#include "platform/Clock.h"
#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varnel {

// The server's log file.
//
// Lines look like "2026-12-17 20:15:03.250 [ 5] text": local time, level,
// the text converted from the code page to UTF-8 with control characters
// written as \xHH, so one call is always one line.
//
// Settings:
// - level: a line is written when its level (1 finest .. 10 errors) is at
//   least the setting; 0 writes everything.
// - delay: off writes every line through at once; on collects lines in
//   memory and writes them when 64 KiB have gathered, when a line comes a
//   second or more after the oldest waiting one (or before it: the clock
//   was set back), on Flush and on destruction.
// - path: the log file, appended to; empty writes nothing.
// - size: 1..600 MB (outside values are taken as the nearest end). A file
//   that would grow past it is renamed to path + ".1", replacing the one
//   before, and a new file is started: at most twice the size on disk.
class ServerLogger {
 public:
  explicit ServerLogger(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  ~ServerLogger();
  ServerLogger(const ServerLogger&) = delete;
  ServerLogger& operator=(const ServerLogger&) = delete;

  void SetLevel(uint8_t level) { level_ = level; }
  void SetDelay(bool delay);
  void SetFilePath(const std::string& path);
  void SetSize(int32_t megabytes);

  void Write(uint8_t level, std::string_view text);
  // Whether Write at this level writes anything: hot paths ask before they
  // format a line.
  bool Logs(uint8_t level) const { return level >= level_ && !path_.empty(); }
  // Writes the lines waiting under the delay flag.
  void Flush();

  // One log line as written, without the line end (exposed for tests).
  static std::string FormatLine(platform::LocalDateTime when, uint8_t level, std::string_view text);

 private:
  bool openFile();
  void closeFile();
  void writeOut(std::string_view bytes);

  std::shared_ptr<const platform::Clock> clock_;
  uint8_t level_ = 6;
  bool delay_ = false;
  std::string path_;
  int64_t maxBytes_ = 10 * 1048576;
  platform::File file_;
  int64_t fileBytes_ = 0;
  std::string pending_;
  platform::LocalDateTime pendingSince_{};
};

}  // namespace varnel
