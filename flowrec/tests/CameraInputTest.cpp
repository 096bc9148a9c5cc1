#include "flowrec/CameraInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/FrameStoragePool.h"
#include "components/varnelbase/VarnelFrame.h"

#include "components/varnelevents/SplitString.h"
#include "flowrec/ParameterList.h"

namespace varnel {
namespace {

using Kind = CameraInput::PartKind;
using Result = CameraInput::PartResult;

struct Taken {
  Kind kind;
  int type;
  std::string data;
  friend bool operator==(const Taken&, const Taken&) = default;
};

std::vector<Taken> drain(CameraInput& in) {
  std::vector<Taken> out;
  CameraInput::Part part;
  while (in.NextPart(part) == Result::kPart) out.push_back({part.kind, part.dataType, std::string(part.data())});
  return out;
}

std::string part(std::string_view type, std::string_view body, std::string_view nl = "\r\n") {
  std::string s = "--myb";
  s += nl;
  s += "Content-Type: ";
  s += type;
  s += nl;
  s += "Content-Length: ";
  s += std::to_string(body.size());
  s += nl;
  s += nl;
  s += body;
  s += nl;
  return s;
}

TEST(CameraInputTest, GrowsAndShrinksWithTheCapacityRules) {
  CameraInput in;
  EXPECT_EQ(in.capacity(), 10000);
  EXPECT_EQ(in.AppendToInputBuffer(std::string(5000, 'a')), CameraInput::kAppended);
  EXPECT_EQ(in.AppendToInputBuffer(std::string(6000, 'b')), CameraInput::kGrew);
  EXPECT_EQ(in.capacity(), 16500);
  EXPECT_EQ(in.contents(), std::string(5000, 'a') + std::string(6000, 'b'));
  // 500 parts at low use, then an append: cut back to three quarters.
  in.setBoundary("--x");
  in.DiscardInputBytes(in.used());
  std::string parts;
  for (int i = 0; i < 500; ++i) parts += "--x\r\nContent-Type: text/keepalive\r\n\r\n\r\n";
  parts += "--x";
  for (size_t at = 0; at < parts.size(); at += 2000) {
    in.AppendToInputBuffer(std::string_view(parts).substr(at, 2000));
    drain(in);
  }
  EXPECT_EQ(in.partsSinceShrink(), 500);
  EXPECT_EQ(in.capacity(), 16500);
  in.DiscardInputBytes(in.used());
  EXPECT_EQ(in.AppendToInputBuffer(std::string(3000, 'c')), CameraInput::kShrank);
  EXPECT_EQ(in.capacity(), 12375);
  EXPECT_EQ(in.partsSinceShrink(), 0);
}

TEST(CameraInputTest, ClearsAtTheLimitAndDropsOversizedPieces) {
  CameraInput in;
  in.AppendToInputBuffer(std::string(6'000'000, 'a'));
  EXPECT_EQ(in.AppendToInputBuffer(std::string(5'000'000, 'b')), CameraInput::kCleared);
  EXPECT_EQ(in.used(), 5'000'000);
  EXPECT_EQ(in.contents().front(), 'b');
  EXPECT_LE(in.capacity(), CameraInput::kLimit);
  EXPECT_EQ(in.AppendToInputBuffer(std::string(10'000'001, 'c')), CameraInput::kCleared);
  EXPECT_EQ(in.used(), 0);
  // A piece that empties a small buffer and then needs more room: the
  // growth must not hide the loss.
  CameraInput small;
  small.AppendToInputBuffer(std::string(5000, 'a'));
  EXPECT_EQ(small.AppendToInputBuffer(std::string(9'999'001, 'd')), CameraInput::kCleared);
  EXPECT_EQ(small.used(), 9'999'001);
  EXPECT_EQ(small.capacity(), CameraInput::kLimit);
}

// Appending in place (room first, then the count written) follows the
// capacity rules and results of appending a copy; a reader that wrote less
// than it asked room for adds only what it wrote.
TEST(CameraInputTest, AppendInPlaceFollowsTheCapacityRules) {
  struct Step {
    int64_t size;
    int64_t written;  // what the reader writes of it
    int16_t result;
    int32_t capacity;
  };
  const Step steps[] = {
      {0, 0, CameraInput::kAppended, 10000},
      {5000, 5000, CameraInput::kAppended, 10000},
      {6000, 6000, CameraInput::kGrew, 16500},
      {20000, 1200, CameraInput::kGrew, 46500},  // room is made for what was asked
      {6'000'000, 6'000'000, CameraInput::kGrew, 9'018'300},
      {5'000'000, 5'000'000, CameraInput::kCleared, 9'018'300},
      {10'000'001, 0, CameraInput::kCleared, 9'018'300},  // beyond the limit: dropped
      {300, 0, CameraInput::kAppended, 9'018'300},
  };
  CameraInput in;
  std::string expected;
  char fill = 'a';
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    int16_t result = -1;
    char* target = in.PrepareAppend(step.size, result);
    if (result == CameraInput::kCleared) expected.clear();
    if (target == nullptr) {
      EXPECT_TRUE(step.size == 0 || step.size > CameraInput::kLimit);
      EXPECT_EQ(result, step.result);
    } else {
      std::fill_n(target, step.written, fill);
      expected.append(static_cast<size_t>(step.written), fill);
      EXPECT_EQ(in.CommitAppend(step.written, result), step.result);
    }
    ++fill;
    EXPECT_EQ(in.capacity(), step.capacity);
    EXPECT_EQ(in.used(), static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(in.contents() == expected);
  }
}

TEST(CameraInputTest, FindKeepAndDiscard) {
  CameraInput in;
  in.AppendToInputBuffer("abcABCabc");
  EXPECT_EQ(in.FindInInputBuffer(1, "abc", false), 1);
  EXPECT_EQ(in.FindInInputBuffer(2, "abc", false), 7);
  EXPECT_EQ(in.FindInInputBuffer(2, "abc", true), 4);
  EXPECT_EQ(in.FindInInputBuffer(8, "abc", true), 0);  // would run past the end
  EXPECT_EQ(in.FindInInputBuffer(0, "abc", true), 0);
  EXPECT_EQ(in.FindInInputBuffer(10, "c", true), 0);
  in.DiscardInputBytes(0);
  EXPECT_EQ(in.contents(), "abcABCabc");
  in.DiscardInputBytes(3);
  EXPECT_EQ(in.contents(), "ABCabc");
  in.KeepInputTail(10);
  EXPECT_EQ(in.contents(), "ABCabc");
  in.KeepInputTail(2);
  EXPECT_EQ(in.contents(), "bc");
  in.KeepInputTail(0);
  EXPECT_EQ(in.used(), 0);
}

TEST(CameraInputTest, ReadsTheBoundaryFromTheResponseHeader) {
  struct Case {
    std::string header;
    std::string boundary;  // "" = not usable
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n", "--myboundary"},
      {"HTTP/1.0 200 OK\r\ncontent-type: MULTIPART/x-mixed-replace; BOUNDARY=--myboundary\r\n\r\n", "--myboundary"},
      {"HTTP/1.0 200 OK\nCONTENT-TYPE: multipart/x; Boundary= \"myboundary\" \n\n", "--myboundary"},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x; boundary=ab; x=1\r\n", "--ab; x=1"},
      {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x; boundary=a\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x; boundary\r\n\r\n", ""},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x; boundary=abc", ""},  // no line end yet
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    CameraInput in;
    in.AppendToInputBuffer(c.header);
    EXPECT_EQ(in.ReadStreamHeader(), !c.boundary.empty()) << c.header;
    EXPECT_EQ(in.boundary(), c.boundary) << c.header;
  }
}

TEST(CameraInputTest, HeaderArrivingByteByByteIsFound) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=zz\r\n\r\n";
  CameraInput in;
  size_t i = 0;
  for (; i < header.size(); ++i) {
    in.AppendToInputBuffer(header.substr(i, 1));
    if (in.ReadStreamHeader()) break;
  }
  EXPECT_EQ(in.boundary(), "--zz");
  // Found with the CR LF; the rest of the header stays for the part search to skip.
  EXPECT_EQ(i, header.size() - 3);
  EXPECT_EQ(in.used(), 0);
}

TEST(CameraInputTest, PartsWithEveryKindOfLineBreak) {
  CameraInput in;
  in.setBoundary("--myb");
  std::string stream = "junk\r\n" + part("image/jpeg", "JPEGDATA") + part("text/plain", "hello", "\n") +
                       "--myb\r\nContent-Type: text/x-varnel-event\r\n\r\nbare--MYB\r\n";
  in.AppendToInputBuffer(stream);
  const auto got = drain(in);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Taken{Kind::kFrame, 1, "JPEGDATA"}));
  EXPECT_EQ(got[1], (Taken{Kind::kFrame, 2, "hello"}));
  EXPECT_EQ(got[2], (Taken{Kind::kFrame, 8, "bare"}));
  EXPECT_EQ(in.contents(), "--MYB\r\n");

  // The earliest boundary closes the part, with or without a line break in
  // front, so the cut does not depend on whether a later one has arrived yet.
  CameraInput early;
  early.setBoundary("--myb");
  early.AppendToInputBuffer("--myb\r\nContent-Type: image/jpeg\r\n\r\nAB--mybCD\r\n--myb");
  EXPECT_EQ(drain(early), (std::vector<Taken>{{Kind::kFrame, 1, "AB"}}));
  CameraInput::Part rest;
  EXPECT_EQ(early.NextPart(rest), Result::kStalled);  // "CD" has no header block
}

TEST(CameraInputTest, ContentTypesDecideTheFrame) {
  struct Case {
    std::string type;
    Kind kind;
    int dataType;
  } cases[] = {
      {"image/jpeg", Kind::kFrame, 1},
      {"IMAGE/JPEG", Kind::kFrame, 1},
      {"image/jpeg; q=1", Kind::kDropped, 0},
      {"text/plain", Kind::kFrame, 2},
      {"text/plaintext", Kind::kFrame, 2},
      {"text/x-varnel-event-list", Kind::kFrame, 7},
      {"text/x-varnel-event", Kind::kFrame, 8},
      {"text/keepalive", Kind::kKeepAlive, 0},
      {"application/octet-stream", Kind::kDropped, 0},
  };
  for (const auto& c : cases) {
    CameraInput in;
    in.setBoundary("--myb");
    in.AppendToInputBuffer(part(c.type, "body") + "--myb");
    const auto got = drain(in);
    ASSERT_EQ(got.size(), 1u) << c.type;
    EXPECT_EQ(got[0].kind, c.kind) << c.type;
    EXPECT_EQ(got[0].type, c.dataType) << c.type;
    EXPECT_EQ(got[0].data, c.kind == Kind::kFrame ? "body" : "") << c.type;
  }
  CameraInput in;
  in.setBoundary("--myb");
  in.AppendToInputBuffer("--myb\r\nX-Other: 1\r\n\r\nbody\r\n--myb");
  EXPECT_EQ(drain(in), (std::vector<Taken>{{Kind::kDropped, 0, ""}}));
}

// The content type read in place agrees with the reading through the
// parameter list: lines split at the separator, pairs split at the first
// colon and trimmed, the first name equal to content-type in any case.
TEST(CameraInputTest, PartHeadersReadLikeAParameterList) {
  const auto reference = [](std::string_view text, std::string_view sep) {
    ParameterList list;
    for (const auto& line : SplitString(text, sep)) list.AddParameterFromString(line, ":");
    std::string value;
    list.getParameterByName("content-type", value);
    return value;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"--b\r\nContent-Type: image/jpeg\r\nContent-Length: 5", "\r\n"},
      {"--b\r\ncontent-length: 5\r\n  CONTENT-TYPE  :   Text/Plain  \r\n", "\r\n"},
      {"--b\nContent-Type: a\nContent-Type: b", "\n"},
      {"--b\r\nContent-Type:\r\n", "\r\n"},
      {"--b\r\nContent-Type\r\nX: Content-Type: c", "\r\n"},
      {"--b\r\nContent-Type : a:b:c", "\r\n"},
      {"--b\r\nContent-Typ: a\r\nContent-Types: b", "\r\n"},
      {"Content-Type: image/jpeg\nX: y", "\r\n"},  // one line: the separator does not occur
      {"\r\n\r\nContent-Type: x\r\n\r\n", "\r\n"},
      {"", "\r\n"},
      {"--b\r\nContent-Type: image/jpeg; charset=x \r\n", "\r\n"},
  };
  for (const auto& [text, sep] : cases) {
    EXPECT_EQ(CameraInput::ParsePartHeaders(text, sep), reference(text, sep)) << text;
  }
  EXPECT_EQ(CameraInput::ParsePartHeaders("--b\r\n  Content-TYPE:  image/jpeg \r\n", "\r\n"), "image/jpeg");
}

// A camera writes one part at a time, so each part waits in the buffer for
// the boundary of the next: the waiting bytes move to the front now and then
// and must come out whole, with parts of changing sizes.
TEST(CameraInputTest, PartsWaitingForTheNextBoundaryStayWhole) {
  std::mt19937 rng(5);
  CameraInput in;
  in.setBoundary("--myb");
  std::vector<std::string> bodies;
  std::vector<Taken> got;
  for (int i = 0; i < 300; ++i) {
    std::string body(1000 + rng() % (i < 150 ? 9000 : 2000), '\0');
    for (char& c : body) c = static_cast<char>(rng());
    body.back() = 'E';
    bodies.push_back(body);
    in.AppendToInputBuffer(part("image/jpeg", body));
    const auto more = drain(in);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size(), bodies.size() - 1) << i;
    EXPECT_LE(in.capacity(), 3 * 2 * 11000) << i;
  }
  in.AppendToInputBuffer("--myb");
  const auto last = drain(in);
  got.insert(got.end(), last.begin(), last.end());
  ASSERT_EQ(got.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_TRUE(got[i] == (Taken{Kind::kFrame, 1, bodies[i]})) << i;
}

TEST(CameraInputTest, EmptyBodyGivesAFrameWithoutData) {
  CameraInput in;
  in.setBoundary("--myb");
  in.AppendToInputBuffer("--myb\r\nContent-Type: image/jpeg\r\n\r\n\r\n--myb");
  EXPECT_EQ(drain(in), (std::vector<Taken>{{Kind::kFrame, 1, ""}}));
}

TEST(CameraInputTest, SplitPartResumesTheSearchWithAnOverlap) {
  CameraInput in;
  in.setBoundary("--myb");
  const std::string p = part("image/jpeg", std::string(3000, 'x'));
  in.AppendToInputBuffer(p.substr(0, 1000));
  EXPECT_TRUE(drain(in).empty());
  EXPECT_EQ(in.partSearchPos(), 1000 - 7);
  in.AppendToInputBuffer(p.substr(1000, 1000));
  EXPECT_TRUE(drain(in).empty());
  EXPECT_EQ(in.partSearchPos(), 2000 - 7);
  EXPECT_EQ(in.partStart(), 1);
  in.AppendToInputBuffer(p.substr(2000) + "--myb");
  const auto got = drain(in);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, std::string(3000, 'x'));
}

TEST(CameraInputTest, JunkBeforeTheFirstBoundaryIsTrimmed) {
  CameraInput in;
  in.setBoundary("--myb");
  in.AppendToInputBuffer(std::string(5000, 'j'));
  EXPECT_TRUE(drain(in).empty());
  EXPECT_EQ(in.used(), 5);
  // A boundary cut between two arrivals is still found.
  in.AppendToInputBuffer("zz--m");
  drain(in);
  in.AppendToInputBuffer("yb\r\nContent-Type: text/plain\r\n\r\nT\r\n--myb");
  EXPECT_EQ(drain(in), (std::vector<Taken>{{Kind::kFrame, 2, "T"}}));
}

TEST(CameraInputTest, PartWithoutBlankLineHoldsTheStream) {
  CameraInput in;
  in.setBoundary("--myb");
  in.AppendToInputBuffer("--myb\r\nContent-Type: image/jpeg\r\nno blank line\r\n--myb\r\n");
  CameraInput::Part p;
  EXPECT_EQ(in.NextPart(p), Result::kStalled);
  in.AppendToInputBuffer(part("image/jpeg", "later") + "--myb");
  EXPECT_EQ(in.NextPart(p), Result::kStalled);
  in.ResetInputBuffer();
  in.AppendToInputBuffer(part("image/jpeg", "fresh") + "--myb");
  EXPECT_EQ(drain(in), (std::vector<Taken>{{Kind::kFrame, 1, "fresh"}}));
}

TEST(CameraInputTest, PollingResponseLosesItsLastTwoBytes) {
  struct Case {
    std::string response;
    bool ok;
    std::string data;
  } cases[] = {
      {"HTTP/1.0 404 Nope\r\nContent-Type: text/html\r\n\r\nIMAGEDATA\r\n", true, "IMAGEDATA"},
      {"HTTP/1.0 200 OK\nContent-Type: image/jpeg\n\nIMG", true, "I"},
      {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\nI", true, ""},
      {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nIMG", false, ""},
      {"HTTP/1.0 200 OK\r\n\r\nIMG", false, ""},
  };
  for (const auto& c : cases) {
    CameraInput in;
    in.AppendToInputBuffer(c.response);
    std::string data = "junk";
    EXPECT_EQ(in.ReadPollingResponse(data), c.ok) << c.response;
    if (c.ok) {
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(in.used(), 0);
    }
  }
}

// A stream with every kind of part and line break gives the same parts
// however the bytes are cut into arrivals.
TEST(CameraInputTest, SameFramesWhereverTheStreamIsCut) {
  std::mt19937 rng(3);
  std::string jpeg(700, '\0');
  for (char& c : jpeg) c = static_cast<char>(rng());
  jpeg.back() = 'E';  // a body ending in a line break would lose it to the separator
  const std::string header =
      "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Type: multipart/x-mixed-replace; boundary=myb\r\n\r\n";
  const std::string stream = header + "preamble\r\n" + part("image/jpeg", jpeg) + part("text/keepalive", "") +
                             part("text/plain", "line\r\nline2", "\n") + part("text/x-varnel-event", "ev") +
                             "--myb\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + part("video/other", "zz") +
                             part("image/jpeg", "") + "--myb--\r\n";
  auto run = [&](size_t cut1, size_t cut2) {
    CameraInput in;
    std::vector<Taken> got;
    bool headerDone = false;
    auto feed = [&](std::string_view piece) {
      in.AppendToInputBuffer(piece);
      if (!headerDone) {
        headerDone = in.ReadStreamHeader();
        if (!headerDone) return;
      }
      auto more = drain(in);
      got.insert(got.end(), more.begin(), more.end());
    };
    feed(std::string_view(stream).substr(0, cut1));
    feed(std::string_view(stream).substr(cut1, cut2 - cut1));
    feed(std::string_view(stream).substr(cut2));
    return got;
  };
  const auto whole = run(stream.size(), stream.size());
  ASSERT_EQ(whole.size(), 7u);
  EXPECT_EQ(whole[0], (Taken{Kind::kFrame, 1, jpeg}));
  EXPECT_EQ(whole[1].kind, Kind::kKeepAlive);
  EXPECT_EQ(whole[2], (Taken{Kind::kFrame, 2, "line\r\nline2"}));
  EXPECT_EQ(whole[3], (Taken{Kind::kFrame, 8, "ev"}));
  EXPECT_EQ(whole[4], (Taken{Kind::kFrame, 1, jpeg}));
  EXPECT_EQ(whole[5].kind, Kind::kDropped);
  EXPECT_EQ(whole[6], (Taken{Kind::kFrame, 1, ""}));
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_EQ(run(cut, cut), whole) << "cut at " << cut;
  }
  for (int i = 0; i < 2000; ++i) {
    size_t a = rng() % (stream.size() + 1), b = rng() % (stream.size() + 1);
    if (a > b) std::swap(a, b);
    ASSERT_EQ(run(a, b), whole) << a << " " << b;
  }
}

// The engine's way of reading: at most ReadLimit bytes at a time from what
// the camera has sent, then every complete part. Reports each part with the
// range of the read that brought the most of its body.
struct LimitedReader {
  explicit LimitedReader(std::shared_ptr<FrameStoragePool> pool) {
    in.setStoragePool(std::move(pool));
    in.setBoundary("--myb");
  }
  struct Cut {
    CameraInput::Part part;
    bool inPlace;  // the data are where the body's read put them
  };
  std::vector<Cut> send(std::string_view bytes) {
    std::vector<Cut> cuts;
    while (!bytes.empty()) {
      const int64_t limit = in.ReadLimit();
      const size_t n =
          limit > 0 && static_cast<size_t>(limit) < bytes.size() ? static_cast<size_t>(limit) : bytes.size();
      int16_t result = 0;
      const int64_t before = in.used();
      char* at = in.PrepareAppend(static_cast<int64_t>(n), result);
      if (at == nullptr) {
        ++dropped;
        return cuts;
      }
      std::memcpy(at, bytes.data(), n);
      result = in.CommitAppend(static_cast<int64_t>(n), result);
      clears += result == CameraInput::kCleared ? 1 : 0;
      unreportedClears += in.used() < before + static_cast<int64_t>(n) && result != CameraInput::kCleared ? 1 : 0;
      bytes.remove_prefix(n);
      CameraInput::Part p;
      while (in.NextPart(p) == Result::kPart) {
        const char* d = p.data().data();
        const bool inPlace = p.length > 0 && d >= bodyRead.data() && d + p.length <= bodyRead.data() + bodyRead.size();
        cuts.push_back({std::move(p), inPlace});
        p = CameraInput::Part();
      }
      if (n > 1000) bodyRead = std::string_view(at, n);
    }
    return cuts;
  }
  CameraInput in;
  std::string_view bodyRead;
  int clears = 0;            // appends that answered kCleared
  int unreportedClears = 0;  // appends that emptied the buffer but answered otherwise
  int dropped = 0;           // reads the buffer refused whole
};

// A part beyond the limit empties the buffer however the reads fall, every
// emptying is reported, and the parts around it come through. A reader that
// falls behind meets one read that both clears and grows the buffer, or more
// bytes at once than the buffer may hold.
TEST(CameraInputTest, OversizedPartIsReportedClearedWhateverTheReads) {
  const std::string stream = part("image/jpeg", "before") + part("image/jpeg", std::string(10'500'000, 'x')) +
                             part("image/jpeg", "after") + part("image/jpeg", "last") + "--myb";
  const size_t head = part("image/jpeg", "before").size() + 5000;
  const std::vector<std::vector<size_t>> patterns = {
      {65536},                   // a reader that keeps up
      {head, 9'999'001, 65536},  // a few bytes in, then a read that clears and grows
      {3'000'000, 7'500'000, 65536},
      {1'000'000, 9'990'000, 10'000'000},
      {stream.size()},  // everything at once
  };
  for (size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<size_t>& reads = patterns[i];
    LimitedReader reader(nullptr);
    std::vector<std::string> frames;
    size_t r = 0;
    for (size_t at = 0; at < stream.size(); at += reads[r], r = std::min(r + 1, reads.size() - 1)) {
      for (const LimitedReader::Cut& cut : reader.send(std::string_view(stream).substr(at, reads[r]))) {
        EXPECT_EQ(cut.part.dataType, FrameDataType::kJpegImage);
        frames.emplace_back(cut.part.data());
      }
    }
    EXPECT_EQ(reader.clears, 1);
    EXPECT_EQ(reader.unreportedClears, 0);
    EXPECT_EQ(reader.dropped, 0);
    EXPECT_EQ(frames, (std::vector<std::string>{"before", "after", "last"}));
    EXPECT_LE(reader.in.capacity(), CameraInput::kLimit);
  }
}

// Where a part announces its length, reading stops at the end of its closing
// boundary, and once the store fits the parts, each part's bytes go to the
// frame in the memory they were read into. A wrong or missing length costs a
// copy, never a wrong part.
TEST(CameraInputTest, PartsWithTheirLengthStayWhereTheyWereRead) {
  std::mt19937 rng(5);
  std::vector<std::string> bodies;
  for (int i = 0; i < 12; ++i) {
    std::string body(45000 + rng() % 5000, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    body.back() = 'E';
    bodies.push_back(std::move(body));
  }
  struct Case {
    const char* name;
    int lengthError;  // added to the announced length
    bool announce;
    const char* nl;
    bool inPlace;
  };
  const Case cases[] = {
      {"exact, CR LF", 0, true, "\r\n", true},
      {"exact, LF", 0, true, "\n", true},
      {"too short", -10, true, "\r\n", false},
      {"too long", 10, true, "\r\n", true},  // stops a little past the boundary
      {"none", 0, false, "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = std::make_shared<FrameStoragePool>();
    LimitedReader reader(pool);
    std::vector<LimitedReader::Cut> cuts;
    const std::string nl = c.nl;
    for (size_t i = 0; i <= bodies.size(); ++i) {
      // Each write: the closing boundary of the previous part, then this part.
      std::string write = "--myb";
      if (i < bodies.size()) {
        write += nl + "Content-Type: image/jpeg" + nl;
        if (c.announce)
          write += "Content-Length: " + std::to_string(static_cast<int>(bodies[i].size()) + c.lengthError) + nl;
        write += nl + bodies[i] + nl;
      }
      for (auto& cut : reader.send(write)) cuts.push_back(std::move(cut));
      if (i == 0 && c.announce && c.lengthError == 0) {
        EXPECT_EQ(reader.in.ReadLimit(), 5);  // the boundary; its line break came with the part
      }
    }
    ASSERT_EQ(cuts.size(), bodies.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(cuts[i].part.kind, Kind::kFrame);
      EXPECT_EQ(cuts[i].part.data(), bodies[i]) << i;
      // The first part is read into the store sized by the capacity rules;
      // from the second on the store is sized for the parts.
      if (i >= 1) {
        EXPECT_EQ(cuts[i].inPlace, c.inPlace) << i;
      }
      if (c.inPlace && i >= 1) {
        EXPECT_LE(cuts[i].part.store.size(), bodies[i].size() * 3 / 2 + 16384) << i;
      }
    }
  }
}

// Parts cut from stores handed over, reused through the pool, and copied
// all come out the same as from plain arrivals.
TEST(CameraInputTest, HandingOverKeepsTheStreamIntact) {
  std::mt19937 rng(9);
  std::string stream;
  std::vector<std::string> bodies;
  for (int i = 0; i < 60; ++i) {
    std::string body(static_cast<size_t>(rng() % 3 == 0 ? rng() % 200 : 20000 + rng() % 50000), 'x');
    for (char& c : body) c = static_cast<char>('a' + rng() % 26);
    const bool announce = rng() % 4 != 0;
    stream += "--myb\r\nContent-Type: image/jpeg\r\n";
    if (announce) stream += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    stream += "\r\n" + body + "\r\n";
    bodies.push_back(std::move(body));
  }
  stream += "--myb";
  auto pool = std::make_shared<FrameStoragePool>();
  LimitedReader reader(pool);
  std::vector<std::shared_ptr<VarnelFrame>> held;  // frames alive a while, as in a save queue
  size_t next = 0;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 90000);
    for (auto& cut : reader.send(std::string_view(stream).substr(at, n))) {
      ASSERT_LT(next, bodies.size());
      EXPECT_EQ(cut.part.data(), bodies[next]) << next;
      auto frame = std::make_shared<VarnelFrame>();
      frame->setData(FrameDataType::kJpegImage, std::move(cut.part.store), cut.part.offset, cut.part.length);
      frame->returnStorageTo(pool);
      EXPECT_EQ(frame->dataView(), bodies[next]) << next;
      held.push_back(std::move(frame));
      if (held.size() > 3) held.erase(held.begin());
      ++next;
    }
    at += n;
  }
  EXPECT_EQ(next, bodies.size());
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Letters of the Baltic code page match in either case, like ASCII ones.
TEST(CameraInputTest, BoundaryCaseFoldsByTheCodePage) {
  CameraInput in;
  in.setBoundary("--\xC0\xE6");  // A-ogonek upper, e-ogonek lower
  in.AppendToInputBuffer("--\xE0\xC6\r\nContent-Type: text/plain\r\n\r\nx\r\n--\xC0\xE6");
  CameraInput::Part p;
  ASSERT_EQ(in.NextPart(p), CameraInput::PartResult::kPart);
  EXPECT_EQ(p.data(), "x");
}

}  // namespace
}  // namespace varnel
