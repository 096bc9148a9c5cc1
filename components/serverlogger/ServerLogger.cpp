/*
 * Writes log lines to a file, either at once or collected in memory, and starts a new file when
 * the size limit would be passed. Write filters by level, formats the line and hands it to
 * writeOut or to the pending buffer; Flush passes that buffer on in one piece. writeOut opens the
 * file on demand and keeps fileBytes_ in step with it, so closing the file is enough to have the
 * next write start afresh.
 */
#include "components/serverlogger/ServerLogger.h"

#include "base/DateTimeLib.h"
#include "platform/CodePage1257.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace varnel {
namespace {

// Both limits are checked in Write, not by a timer, so the last lines of a burst wait for the next
// Write or Flush.
constexpr size_t kDelayFlushBytes = 64 * 1024;
constexpr double kDelayFlushSeconds = 1.0;

double secondsBetween(platform::LocalDateTime from, platform::LocalDateTime to) {
  return (static_cast<double>(to.day) - from.day) * 86400.0 + (to.seconds - from.seconds);
}

}  // namespace

ServerLogger::ServerLogger(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {}

ServerLogger::~ServerLogger() {
  Flush();
  closeFile();
}

void ServerLogger::SetDelay(bool delay) {
  // Pending lines go out first, or later direct writes would land ahead of them.
  if (!delay) Flush();
  delay_ = delay;
}

void ServerLogger::SetFilePath(const std::string& path) {
  // Must come before path_ changes, since the pending lines belong to the old file.
  Flush();
  closeFile();
  path_ = path;
}

void ServerLogger::SetSize(int32_t megabytes) {
  maxBytes_ = static_cast<int64_t>(std::clamp(megabytes, 1, 600)) * 1048576;
}

std::string ServerLogger::FormatLine(platform::LocalDateTime when, uint8_t level, std::string_view text) {
  const CalendarDate date = CalendarDateOfDay(when.day);
  // The upper bound keeps rounding inside the day: 86399.9996 would otherwise become 86400000 ms
  // and print as 24:00:00.000.
  const auto ms = static_cast<int64_t>(std::llround(std::clamp(when.seconds, 0.0, 86399.999) * 1000.0));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02d %02lld:%02lld:%02lld.%03lld [%2u] ",
                static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000), static_cast<unsigned>(level));
  std::string line(stamp);
  line.reserve(line.size() + text.size() + text.size() / 8);
  // Control characters would break the one-line-per-call form (and let a
  // logged value fake further lines).
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = platform::CodePage1257::toUtf8(text);
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // A line feed becomes the four characters \x0A. Bytes of multi-byte UTF-8 characters are 0x80
    // or above and pass unchanged.
    if (b < 0x20 || b == 0x7F) {
      line += "\\x";
      line += kHex[b >> 4];
      line += kHex[b & 0xF];
    } else {
      line += c;
    }
  }
  return line;
}

void ServerLogger::Write(uint8_t level, std::string_view text) {
  if (level < level_ || path_.empty()) return;
  const platform::LocalDateTime now = clock_->now();
  std::string line = FormatLine(now, level, text);
  line += '\n';
  if (!delay_) {
    writeOut(line);
    return;
  }
  if (pending_.empty()) pendingSince_ = now;
  pending_ += line;
  // A clock set back (summer time ending) counts as time passed: the lines
  // would otherwise wait until it caught up again.
  const double waited = secondsBetween(pendingSince_, now);
  if (pending_.size() >= kDelayFlushBytes || waited >= kDelayFlushSeconds || waited < 0) Flush();
}

void ServerLogger::Flush() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  writeOut(out);
}

bool ServerLogger::openFile() {
  if (file_.valid()) return true;
  if (path_.empty()) return false;
  file_ = platform::File::open(path_, O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (!file_.valid()) return false;
  // Appending to an existing file counts its present size towards the limit.
  fileBytes_ = std::max<int64_t>(file_.length(), 0);
  return true;
}

void ServerLogger::closeFile() {
  file_ = platform::File();
  fileBytes_ = 0;
}

void ServerLogger::writeOut(std::string_view bytes) {
  // A log that cannot be written is dropped: there is nowhere to report it,
  // and the server goes on; the file is tried again with the next line.
  if (!openFile()) return;
  // An empty file takes the bytes even when they exceed the limit, as moving it aside would gain
  // no room.
  if (fileBytes_ > 0 && fileBytes_ + static_cast<int64_t>(bytes.size()) > maxBytes_) {
    // Without closing first, openFile would see a valid file and go on writing to the renamed one.
    closeFile();
    const std::string old = path_ + ".1";
    std::rename(path_.c_str(), old.c_str());
    if (!openFile()) return;
  }
  if (file_.append(bytes) != 0) {
    closeFile();
    return;
  }
  fileBytes_ += static_cast<int64_t>(bytes.size());
}

}  // namespace varnel
