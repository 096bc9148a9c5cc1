#include "flowrec/CameraInput.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "platform/CodePage1257.h"

namespace varnel {
namespace {

// Case folding of the system's code page, as a table for the hot search.
const std::array<unsigned char, 256>& foldTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) {
      t[static_cast<size_t>(i)] = static_cast<unsigned char>(platform::CodePage1257::toLower(static_cast<char>(i)));
    }
    return t;
  }();
  return table;
}

unsigned char fold(char c) { return foldTable()[static_cast<unsigned char>(c)]; }

bool equalNoCase(const char* a, std::string_view b) {
  const auto& t = foldTable();
  for (size_t i = 0; i < b.size(); ++i) {
    if (t[static_cast<unsigned char>(a[i])] != t[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

// The bytes that fold to each folded value: the candidates for a needle's
// first byte.
struct FoldVariants {
  std::array<unsigned char, 256> bytes{};
  std::array<uint16_t, 256> start{};
  std::array<uint16_t, 256> count{};
};
const FoldVariants& foldVariants() {
  static const FoldVariants variants = [] {
    FoldVariants v;
    const auto& t = foldTable();
    size_t next = 0;
    for (int key = 0; key < 256; ++key) {
      v.start[static_cast<size_t>(key)] = static_cast<uint16_t>(next);
      for (int c = 0; c < 256; ++c) {
        if (t[static_cast<size_t>(c)] == key) {
          v.bytes[next++] = static_cast<unsigned char>(c);
          ++v.count[static_cast<size_t>(key)];
        }
      }
    }
    return v;
  }();
  return variants;
}

// First occurrence of needle in hay at or after from, letters compared
// without case; npos when none. Candidates are found with memchr on the
// needle's first byte in each of its cases, so the scan stays fast.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (hay.size() < needle.size() || from > hay.size() - needle.size()) return std::string_view::npos;
  const auto& t = foldTable();
  const unsigned char key = t[static_cast<unsigned char>(needle[0])];
  const FoldVariants& v = foldVariants();
  const unsigned char* firsts = v.bytes.data() + v.start[key];
  const size_t nFirsts = v.count[key];
  const size_t last = hay.size() - needle.size();  // last possible start
  const char* base = hay.data();
  if (nFirsts > 3) {
    for (size_t i = from; i <= last; ++i) {
      if (t[static_cast<unsigned char>(base[i])] == key && equalNoCase(base + i + 1, needle.substr(1))) return i;
    }
    return std::string_view::npos;
  }
  size_t i = from;
  while (i <= last) {
    const size_t span = last - i + 1;
    size_t at = std::string_view::npos;
    for (size_t k = 0; k < nFirsts; ++k) {
      const size_t limit = at == std::string_view::npos ? span : at - i;
      if (const void* hit = std::memchr(base + i, firsts[k], limit)) {
        at = static_cast<size_t>(static_cast<const char*>(hit) - base);
      }
    }
    if (at == std::string_view::npos) return std::string_view::npos;
    if (equalNoCase(base + at + 1, needle.substr(1))) return at;
    i = at + 1;
  }
  return std::string_view::npos;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string toLower(std::string s) {
  for (char& c : s) c = static_cast<char>(fold(c));
  return s;
}

// The value of the first line whose name (before its first colon, spaces
// trimmed) is name in any case, read in place.
std::optional<std::string_view> headerValue(std::string_view headerText, std::string_view separator,
                                            std::string_view name) {
  size_t pos = 0;
  while (pos < headerText.size()) {
    size_t end = separator.empty() ? std::string_view::npos : headerText.find(separator, pos);
    if (end == std::string_view::npos) end = headerText.size();
    const std::string_view line = headerText.substr(pos, end - pos);
    pos = end + separator.size();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimSpaces(line.substr(0, colon));
    if (key.size() == name.size() && equalNoCase(key.data(), name)) return trimSpaces(line.substr(colon + 1));
  }
  return std::nullopt;
}

// A part's header block longer than this gives no read hint.
constexpr int32_t kHeaderWindow = 4096;
// Bytes behind a cut part that may move to a new store instead of copying
// the part itself.
constexpr int32_t kSmallRest = 4096;

// Whether a store may go to a frame whole: it must not hold much more
// memory than the frame's data.
bool storeFitsPart(size_t storeSize, int32_t length) {
  return length > 0 && storeSize <= static_cast<size_t>(length) + static_cast<size_t>(length) / 2 + 4 * kSmallRest;
}

}  // namespace

CameraInput::CameraInput() {
  reallocate(kInitialCapacity);
  std::memset(store_.data(), ' ', store_.size());
}

int16_t CameraInput::AppendToInputBuffer(std::string_view bytes) {
  int16_t result = kAppended;
  const auto n = static_cast<int64_t>(bytes.size());
  char* target = PrepareAppend(n, result);
  if (target == nullptr) return result;
  std::memcpy(target, bytes.data(), bytes.size());
  return CommitAppend(n, result);
}

char* CameraInput::PrepareAppend(int64_t n, int16_t& result) {
  result = kAppended;
  if (n <= 0) return nullptr;
  if (used_ + n > kLimit) {
    result = kCleared;
    ResetInputBuffer();
    if (n > kLimit) return nullptr;
  }
  if (used_ + n > capacity_) {
    partsSinceShrink_ = 0;
    // Lost bytes outweigh growth: a clear stays the answer, or it would go
    // unreported whenever one large read both clears and grows the buffer.
    if (result != kCleared) result = kGrew;
    reallocate(static_cast<int32_t>(std::min<int64_t>((used_ + n) * 3 / 2, kLimit)));
  }
  ensureRoom(n);
  return begin() + used_;
}

int64_t CameraInput::ReadLimit() const { return expectedEnd_ > used_ ? expectedEnd_ - used_ : kLimit; }

int16_t CameraInput::CommitAppend(int64_t written, int16_t result) {
  if (written <= 0) return result;
  used_ += static_cast<int32_t>(written);
  if (used_ > static_cast<int32_t>(static_cast<int64_t>(capacity_) * 7 / 10)) {
    partsSinceShrink_ = 0;
  } else if (partsSinceShrink_ >= kShrinkAfterParts) {
    result = kShrank;
    ShrinkInputBuffer();
  }
  return result;
}

void CameraInput::ResetInputBuffer() {
  used_ = 0;
  head_ = 0;
  forgetPart();
  partsSinceShrink_ = 0;
  partStart_ = 0;
  partSearchPos_ = 0;
  stalled_ = false;
  ctSearchFrom_ = 1;
  ctPos_ = 0;
  lfSearchFrom_ = 0;
}

int32_t CameraInput::FindInInputBuffer(int32_t start, std::string_view text, bool ignoreCase) const {
  if (start < 1 || start > used_) return 0;
  const std::string_view hay = contents();
  const size_t from = static_cast<size_t>(start - 1);
  const size_t at = ignoreCase ? findNoCase(hay, text, from) : hay.find(text, from);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

void CameraInput::KeepInputTail(int32_t n) {
  if (n >= used_) return;
  if (n < 1) n = 0;
  head_ += used_ - n;
  used_ = n;
  if (used_ == 0) head_ = 0;
  ctSearchFrom_ = 1;
  ctPos_ = 0;
  forgetPart();
}

void CameraInput::DiscardInputBytes(int32_t n) {
  if (n < 1) return;
  if (n >= used_) {
    used_ = 0;
    head_ = 0;
  } else {
    head_ += n;
    used_ -= n;
  }
  ctSearchFrom_ = 1;
  ctPos_ = 0;
  forgetPart();
}

void CameraInput::forgetPart() {
  expectedEnd_ = 0;
  lengthChecked_ = false;
}

void CameraInput::ShrinkInputBuffer() {
  partsSinceShrink_ = 0;
  const int32_t target = static_cast<int32_t>(static_cast<int64_t>(capacity_) * 3 / 4);
  if (target >= used_ && target >= kInitialCapacity) reallocate(target);
}

void CameraInput::reallocate(int32_t newCapacity) {
  // Room past the capacity: the unconsumed bytes (mostly a part that waits
  // for the boundary of the next one) move to the front only every few
  // arrivals instead of at every one.
  const auto standard = static_cast<size_t>(newCapacity + std::min(newCapacity, kMaxSlack));
  const bool shrinking = newCapacity < capacity_;
  capacity_ = newCapacity;
  // Growth happens as room is needed; a shrink gives memory back only from
  // a store well beyond the new size.
  if (store_.empty() || (shrinking && store_.size() > 2 * standard)) replaceStore(standard);
}

void CameraInput::ensureRoom(int64_t n) {
  const auto size = static_cast<int64_t>(store_.size());
  if (head_ + used_ + n <= size) return;
  if (used_ + n <= size) {
    std::memmove(store_.data(), begin(), static_cast<size_t>(used_));
    head_ = 0;
    return;
  }
  const int64_t standard = capacity_ + std::min(capacity_, kMaxSlack);
  replaceStore(static_cast<size_t>(std::max(standard, used_ + n)));
}

void CameraInput::replaceStore(size_t size) {
  std::string fresh = pool_ ? pool_->take(size) : std::string();
  fresh.resize(size);
  if (used_ > 0) std::memcpy(fresh.data(), begin(), static_cast<size_t>(used_));
  store_ = std::move(fresh);
  head_ = 0;
}

size_t CameraInput::storeForNextPart() const {
  const auto last = static_cast<size_t>(lastPartLength_);
  return last + last / 4 + static_cast<size_t>(kSmallRest);
}

// The length read here is only a hint for how far to read: the part is
// still cut at its closing boundary, wherever that turns out to be.
void CameraInput::checkContentLength(int32_t p, int32_t blen) {
  const std::string_view tail(begin() + p - 1, static_cast<size_t>(used_ - p + 1));
  const std::string_view window = tail.substr(0, static_cast<size_t>(kHeaderWindow));
  const size_t crlf = window.find("\r\n\r\n");
  const size_t lf = window.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) {
    lengthChecked_ = window.size() == static_cast<size_t>(kHeaderWindow);  // no header block in reach
    return;
  }
  lengthChecked_ = true;
  const bool useCrlf = crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf);
  const size_t blank = useCrlf ? crlf : lf;
  const std::string_view sep = useCrlf ? "\r\n" : "\n";
  const auto value = headerValue(window.substr(0, blank), sep, "Content-Length");
  if (!value || value->empty() || value->size() > 9) return;
  int64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return;
    length = length * 10 + (c - '0');
  }
  // The last byte of the closing boundary: data, line break, boundary.
  const int64_t end =
      p - 1 + static_cast<int64_t>(blank + 2 * sep.size()) + length + static_cast<int64_t>(sep.size()) + blen;
  if (end <= kLimit) expectedEnd_ = static_cast<int32_t>(end);
}

void CameraInput::takeFrameData(Part& part, int32_t dataStart, int32_t dataEnd, int32_t rest) {
  const int32_t length = std::max(dataEnd - dataStart, 0);
  lastPartLength_ = length;
  const size_t nextStore = storeForNextPart();
  const bool smallRest = rest <= kSmallRest;
  if (smallRest && storeFitsPart(store_.size(), length)) {
    // The part stays where it was received: the store goes to the frame and
    // the few bytes behind the part start a new one.
    part.offset = static_cast<size_t>(head_ + dataStart);
    part.length = static_cast<size_t>(length);
    const auto restAt = static_cast<size_t>(head_ + dataEnd);
    part.store = std::move(store_);
    store_.clear();
    used_ = 0;
    replaceStore(nextStore);
    std::memcpy(store_.data(), part.store.data() + restAt, static_cast<size_t>(rest));
    used_ = rest;
    ctSearchFrom_ = 1;
    ctPos_ = 0;
    forgetPart();
    return;
  }
  part.offset = 0;
  part.length = static_cast<size_t>(length);
  if (pool_) part.store = pool_->take(part.length);
  part.store.assign(begin() + dataStart, part.length);
  DiscardInputBytes(dataEnd);
  // A store much bigger than the parts makes way for a part-sized one while
  // little has to move, so the next parts can be handed over.
  if (length > 0 && smallRest && !storeFitsPart(store_.size(), length) && static_cast<int64_t>(nextStore) > used_) {
    replaceStore(nextStore);
  }
}

bool CameraInput::findHeaderLine(int32_t& ctPos, int32_t& lineEnd, std::string_view& separator) {
  static constexpr std::string_view kContentType = "Content-Type";
  if (ctPos_ == 0) {
    ctPos_ = FindInInputBuffer(ctSearchFrom_, kContentType, true);
    if (ctPos_ == 0) {
      // Resume later where this search stopped, less what a cut name needs.
      ctSearchFrom_ = std::max<int32_t>(1, used_ - static_cast<int32_t>(kContentType.size()) + 2);
      return false;
    }
    lfSearchFrom_ = ctPos_;
  }
  const int32_t lf = FindInInputBuffer(lfSearchFrom_, "\n", false);
  if (lf == 0) {
    lfSearchFrom_ = std::max(ctPos_, used_ + 1);
    return false;
  }
  lfSearchFrom_ = lf;
  ctPos = ctPos_;
  if (lf - 1 >= ctPos_ && begin()[lf - 2] == '\r') {
    separator = "\r\n";
    lineEnd = lf - 1;
  } else {
    separator = "\n";
    lineEnd = lf;
  }
  return true;
}

bool CameraInput::ReadStreamHeader() {
  int32_t ct = 0;
  int32_t e = 0;
  std::string_view sep;
  if (!findHeaderLine(ct, e, sep)) return false;
  // The line from Content-Type up to (not including) its separator.
  const std::string_view line(begin() + ct - 1, static_cast<size_t>(e - ct));
  const size_t multipart = findNoCase(line, "multipart", 0);
  if (multipart == std::string_view::npos) return false;
  const size_t boundaryWord = findNoCase(line, "boundary", multipart);
  if (boundaryWord == std::string_view::npos) return false;
  const size_t equals = line.find('=', boundaryWord);
  if (equals == std::string_view::npos) return false;
  std::string_view value = trimSpaces(line.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() < 2) return false;
  std::string boundary;
  if (value.substr(0, 2) != "--") boundary = "--";
  boundary += value;
  boundary_ = std::move(boundary);
  DiscardInputBytes(e + 1);
  partStart_ = 0;
  partSearchPos_ = 0;
  stalled_ = false;
  return true;
}

bool CameraInput::ReadPollingResponse(std::string& data) {
  int32_t ct = 0;
  int32_t e = 0;
  std::string_view sep;
  if (!findHeaderLine(ct, e, sep)) return false;
  const int32_t blank = FindInInputBuffer(ct, sep.size() == 1 ? "\n\n" : "\r\n\r\n", false);
  if (blank == 0) return false;
  const int64_t bodyStart = blank - 1 + 2 * static_cast<int64_t>(sep.size());  // 0-based
  const int64_t bodyLength = used_ - bodyStart;
  if (bodyLength > 2) {
    data.assign(begin() + bodyStart, static_cast<size_t>(bodyLength - 2));
  } else {
    data.clear();
  }
  ResetInputBuffer();
  return true;
}

CameraInput::PartResult CameraInput::NextPart(Part& part) {
  if (stalled_) return PartResult::kStalled;
  const auto blen = static_cast<int32_t>(boundary_.size());
  if (blen == 0) return PartResult::kNeedMore;
  if (partStart_ > used_) partStart_ = 0;
  if (partStart_ < 1) partStart_ = FindInInputBuffer(1, boundary_, true);
  if (partStart_ == 0) {
    if (used_ > blen) KeepInputTail(blen);
    partSearchPos_ = 0;
    return PartResult::kNeedMore;
  }
  const int32_t p = partStart_;
  if (partSearchPos_ > used_) partSearchPos_ = 0;
  if (partSearchPos_ < p + blen) partSearchPos_ = p + blen;

  // The closing boundary is the earliest one after the opening boundary; the
  // line break in front of it (CR LF, LF or none) says how the part's lines end.
  const int32_t b = FindInInputBuffer(partSearchPos_, boundary_, true);
  if (b == 0) {
    partSearchPos_ = used_ - (blen + 2);
    if (!lengthChecked_) checkContentLength(p, blen);
    return PartResult::kNeedMore;
  }
  const char* buf = begin();
  const int32_t bodyFloor = p + blen;
  std::string_view sep = "\r\n";
  int32_t q = b;
  if (b - 2 >= bodyFloor && buf[b - 3] == '\r' && buf[b - 2] == '\n') {
    q = b - 2;
  } else if (b - 1 >= bodyFloor && buf[b - 2] == '\n') {
    sep = "\n";
    q = b - 1;
  }
  partStart_ = 0;
  partSearchPos_ = 0;
  forgetPart();

  // The header block ends at the first blank line, which must not lie beyond q.
  const auto seplen = static_cast<int32_t>(sep.size());
  const int32_t scanEnd = std::min<int32_t>(used_, q - 1 + 2 * seplen);  // 1-based, inclusive
  const std::string_view scan(buf + p - 1, static_cast<size_t>(scanEnd - p + 1));
  const size_t blank = scan.find(sep.size() == 1 ? "\n\n" : "\r\n\r\n");
  if (blank == std::string_view::npos) {
    // Every later arrival would find the same part again; hold the stream
    // here until a reset instead of rescanning it.
    stalled_ = true;
    return PartResult::kStalled;
  }
  const int32_t h = p + static_cast<int32_t>(blank);
  partsSinceShrink_ = std::min(partsSinceShrink_ + 1, kShrinkAfterParts);

  const std::string contentType =
      toLower(ParsePartHeaders(std::string_view(buf + p - 1, static_cast<size_t>(h - p)), sep));
  part.store.clear();
  part.offset = 0;
  part.length = 0;
  part.dataType = FrameDataType::kNoData;
  if (contentType == "text/keepalive") {
    part.kind = PartKind::kKeepAlive;
  } else if (contentType == "image/jpeg") {
    part.kind = PartKind::kFrame;
    part.dataType = FrameDataType::kJpegImage;
  } else if (contentType == "text/plain" || contentType == "text/plaintext") {
    part.kind = PartKind::kFrame;
    part.dataType = FrameDataType::kText;
  } else if (contentType == "text/x-varnel-event-list") {
    part.kind = PartKind::kFrame;
    part.dataType = FrameDataType::kEventList;
  } else if (contentType == "text/x-varnel-event") {
    part.kind = PartKind::kFrame;
    part.dataType = FrameDataType::kEventText;
  } else {
    part.kind = PartKind::kDropped;
  }
  if (part.kind == PartKind::kFrame) {
    const int32_t dataStart = h - 1 + 2 * seplen;  // 0-based
    const int32_t dataEnd = q - 1;                 // 0-based, exclusive
    takeFrameData(part, std::min(dataStart, dataEnd), dataEnd, used_ - dataEnd);
  } else {
    DiscardInputBytes(q - 1);
  }
  return PartResult::kPart;
}

std::string CameraInput::ParsePartHeaders(std::string_view headerText, std::string_view separator) {
  // The value of the first line whose name (before its first colon, spaces
  // trimmed) is Content-Type in any case; read in place, as this runs for
  // every part.
  const auto value = headerValue(headerText, separator, "content-type");
  return value ? std::string(*value) : std::string();
}

}  // namespace varnel
