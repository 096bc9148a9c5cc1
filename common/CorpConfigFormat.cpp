/*
 * Turns a configuration model into one byte string and back. Writer appends fields and remembers a
 * failure until result() is asked for, so the serializers need no check after each field; Reader
 * moves one cursor forward, and its callers stop at the first false. Serializing and parsing walk
 * servers, sources, views and users in the same order, so a change to one side needs the matching
 * change on the other. SerializeView builds one view record on its own, and SerializeCorpConfig
 * joins those records behind their count.
 */
#include "common/CorpConfigFormat.h"

#include "common/ByteStrings.h"

namespace varnel {
namespace {

constexpr std::size_t kMaxListLength = 32767;

// Appends through a chain of steps; any step that does not fit the format
// spoils the whole result.
class Writer {
 public:
  void byte(uint8_t v) { out_ += static_cast<char>(v); }
  void int16(int16_t v) { out_ += IntegerToChars(v); }
  void int32(int32_t v) { out_ += LongToChars(v); }
  // The append stands left of && so that it still runs after an earlier failure; ok_ never returns
  // to true once it is false.
  void text(std::string_view t) { ok_ = AppendPackedString(out_, t) && ok_; }
  void count(std::size_t n) {
    if (n > kMaxListLength) ok_ = false;
    // A list that is too long is written as 0 so that the cast cannot wrap: 40000 would become
    // -25536. The bytes are dropped anyway, because ok_ is already false.
    int16(static_cast<int16_t>(n > kMaxListLength ? 0 : n));
  }
  void raw(std::string_view bytes) { out_ += bytes; }
  // Moves the buffer out, so it can be called only on an rvalue, as in std::move(out).result(),
  // and the writer is finished afterwards.
  std::optional<std::string> result() && {
    if (!ok_) return std::nullopt;
    return std::move(out_);
  }

 private:
  std::string out_;
  bool ok_ = true;
};

// Reads fields in order; the first field that does not read stops the rest.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool byte(uint8_t& v) { return ReadByteAt(data_, pos_, v); }
  bool int16(int16_t& v) { return ReadIntegerAt(data_, pos_, v); }
  bool int32(int32_t& v) { return ReadLongAt(data_, pos_, v); }
  bool text(std::string& t) { return ReadStringAt(data_, pos_, t); }
  // A list count: fails when it does not read or is negative.
  bool count(std::size_t& n) {
    int16_t v = 0;
    if (!int16(v) || v < 0) return false;
    n = static_cast<std::size_t>(v);
    return true;
  }

 private:
  std::string_view data_;
  // Positions count from 1, not 0, and all the read methods share this one cursor.
  int32_t pos_ = 1;
};

bool readView(Reader& in, CorpView& view, uint8_t version) {
  if (!in.text(view.Name) || !in.int16(view.ViewType)) return false;
  if (version == 2) {
    if (!in.int16(view.ParentIndex)) return false;
  } else {
    // Versions 0 and 1 carry no parent, so nothing is consumed here and the view gets parent 0.
    view.ParentIndex = 0;
  }
  std::size_t monitors = 0;
  if (!in.count(monitors)) return false;
  // The list gets its full length before an entry is read. When a later read fails, the unread
  // entries stay in the list with default values.
  view.Monitors.resize(monitors);
  for (CorpMonitor& m : view.Monitors) {
    uint8_t flag = 0;
    if (!in.text(m.Name) || !in.byte(flag) || !in.int16(m.SourceIndex) || !in.int32(m.Left) || !in.int32(m.Top) ||
        !in.int32(m.Width) || !in.int32(m.Height) || !in.int16(m.PlayerID)) {
      return false;
    }
    // Any nonzero byte reads as true, while SerializeView writes only 0 or 1, so a flag byte of 7
    // comes back as 1 after a round trip.
    m.AdditionalData = flag != 0;
  }
  return true;
}

bool parse(CorpConfig& config, std::string_view bytes) {
  Reader in(bytes);
  uint8_t version = 0;
  if (!in.byte(version) || version > kCorpConfigVersion) return false;
  std::size_t n = 0;
  if (!in.count(n)) return false;
  config.CorpServers.resize(n);
  for (CorpServer& s : config.CorpServers) {
    if (!in.text(s.Name) || !in.text(s.Address) || !in.int32(s.Port)) return false;
  }
  if (!in.count(n)) return false;
  config.CorpSources.resize(n);
  for (CorpSource& s : config.CorpSources) {
    if (!in.text(s.Name) || !in.int16(s.ServerIndex) || !in.int16(s.SrcID)) return false;
  }
  if (!in.count(n)) return false;
  config.CorpViews.resize(n);
  for (CorpView& v : config.CorpViews) {
    if (!readView(in, v, version)) return false;
  }
  if (!in.count(n)) return false;
  config.CorpUsers.resize(n);
  for (CorpUser& u : config.CorpUsers) {
    std::size_t views = 0;
    if (!in.text(u.Name) || !in.text(u.PasswordHash) || !in.int32(u.Rights) || !in.count(views)) return false;
    u.Views.resize(views);
    for (int16_t& v : u.Views) {
      if (!in.int16(v)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> SerializeView(const CorpView& view, int16_t parentOverride) {
  Writer out;
  out.text(view.Name);
  out.int16(view.ViewType);
  // 0 is a real override and is written as such; only a negative value selects the view's own
  // parent.
  out.int16(parentOverride < 0 ? view.ParentIndex : parentOverride);
  out.count(view.Monitors.size());
  for (const CorpMonitor& m : view.Monitors) {
    out.text(m.Name);
    out.byte(m.AdditionalData ? 1 : 0);
    out.int16(m.SourceIndex);
    out.int32(m.Left);
    out.int32(m.Top);
    out.int32(m.Width);
    out.int32(m.Height);
    out.int16(m.PlayerID);
  }
  return std::move(out).result();
}

std::optional<std::string> SerializeCorpConfig(const CorpConfig& config, int16_t user) {
  Writer out;
  out.byte(kCorpConfigVersion);
  out.count(config.CorpServers.size());
  for (const CorpServer& s : config.CorpServers) {
    out.text(s.Name);
    out.text(s.Address);
    out.int32(s.Port);
  }
  out.count(config.CorpSources.size());
  for (const CorpSource& s : config.CorpSources) {
    out.text(s.Name);
    out.int16(s.ServerIndex);
    out.int16(s.SrcID);
  }
  // Checked before the loop because view numbers are int16_t: index 32767 would give number 32768,
  // which wraps to -32768. The limit applies to the whole list, even if the user has only a few
  // views enabled.
  if (config.CorpViews.size() > kMaxListLength) return std::nullopt;
  const bool whole = user <= 0;
  const CorpUserViewMap map(config, whole ? int16_t{0} : user);
  std::size_t written = 0;
  // The records are collected apart because their count precedes them in the output and is known
  // only after the filter has run.
  std::string views;
  for (std::size_t i = 0; i < config.CorpViews.size(); ++i) {
    const auto number = static_cast<int16_t>(i + 1);
    if (!whole && !map.enabled(number)) continue;
    // Skipped views shift the later ones: with views 1 and 3 enabled, view 3 is written second. A
    // parent number must follow that shift, so it comes from the map.
    const auto record = SerializeView(config.CorpViews[i], whole ? int16_t{-1} : map.mapParent(number));
    if (!record) return std::nullopt;
    views += *record;
    ++written;
  }
  out.count(written);
  out.raw(views);
  if (whole) {
    out.count(config.CorpUsers.size());
    for (const CorpUser& u : config.CorpUsers) {
      out.text(u.Name);
      out.text(u.PasswordHash);
      out.int32(u.Rights);
      out.count(u.Views.size());
      for (const int16_t v : u.Views) out.int16(v);
    }
  } else {
    // The parser requires a user count in every configuration, so the variant for one user ends
    // with an explicit 0.
    out.count(0);
  }
  return std::move(out).result();
}

int16_t ParseCorpConfig(CorpConfig& config, std::string_view bytes) {
  config.InitCorpConfig();
  return parse(config, bytes) ? 0 : 1;
}

}  // namespace varnel
