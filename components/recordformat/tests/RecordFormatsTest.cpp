/*
 * Pins the byte layouts of the frame index and segment records. Records are turned into hex text
 * and compared with literal dumps and with what Python packs from the same numbers, then decoded
 * again and compared field by field. The tests that call pythonPack need python3 on the path, in a
 * version whose bytes.hex accepts a separator.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/SegmentRecord.h"

namespace varnel {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char b[4];
  // The unsigned type matters: a negative char would be widened and print as FFFFFFA0 instead of
  // A0.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  // Drops the last space so that the text matches Python's hex(' '), which puts spaces just
  // between bytes.
  if (!out.empty()) out.pop_back();
  return out;
}

// Packs with Python's struct module, an independent reference for the layouts.
std::string pythonPack(const std::string& format, const std::string& args) {
  const std::string cmd =
      "python3 -c \"import struct,sys; sys.stdout.write(struct.pack('" + format + "'," + args + ").hex(' ').upper())\"";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), &::pclose);
  // If the pipe cannot be opened, the empty result makes the caller's comparison fail.
  if (!p) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

TEST(FrameIndexRecordTest, KnownJpegRecordBytes) {
  // 23456 bytes at position 1, 16 Feb 2013 14:05:09.250, motion 0, JPEG.
  const FrameIndexRecord r{1, 23456, 140509250, 20130216, 0, 1};
  // The low byte comes first: 23456 is 0x5BA0 and appears as A0 5B 00 00.
  EXPECT_EQ(hex(r.toBytes()), "01 00 00 00 A0 5B 00 00 42 00 60 08 A8 29 33 01 00 01");
  EXPECT_EQ(FrameIndexRecord::fromBytes(r.toBytes()), r);
}

TEST(FrameIndexRecordTest, MatchesPythonStructForExtremes) {
  const FrameIndexRecord r{-5, 2147483647, 235959999, 99991231, 101, 7};
  // The < in the format turns off padding, so four 4-byte numbers and two single bytes give 18.
  EXPECT_EQ(hex(r.toBytes()), pythonPack("<iiiiBB", "-5,2147483647,235959999,99991231,101,7"));
  EXPECT_EQ(FrameIndexRecord::fromBytes(r.toBytes()), r);
  EXPECT_FALSE((FrameIndexRecord{0, 5, 0, 0, 0, 1}.holdsFrame()));
}

// The index scans decode records in place inside a run read from the file.
TEST(FrameIndexRecordTest, DecodesInsideARunAndShortBytesGiveAnEmptyRecord) {
  const FrameIndexRecord first{7, 10, 120000000, 20130216, 3, 1};
  const FrameIndexRecord empty{0, 0, 0, 0, 0, 0};
  const FrameIndexRecord last{-1, 0, 0, 0, 255, 2};
  const std::string run = first.toBytes() + empty.toBytes() + last.toBytes();
  for (const auto& [at, expected] : {std::pair{0, first}, std::pair{1, empty}, std::pair{2, last}}) {
    // Record 1 starts at byte 18, which is not a multiple of 4, so decoding must not rely on
    // aligned integers.
    const std::string_view bytes(run.data() + at * FrameIndexRecord::kSize, FrameIndexRecord::kSize);
    EXPECT_EQ(FrameIndexRecord::fromBytes(bytes), expected) << "record " << at;
  }
  EXPECT_EQ(FrameIndexRecord::fromBytes(std::string_view(run).substr(0, FrameIndexRecord::kSize - 1)), empty);
  // The 27 bytes are all nonzero, so any field decoded from them would differ from the default
  // record.
  EXPECT_EQ(SegmentRecord::fromBytes(std::string(SegmentRecord::kSize - 1, '\x01')), SegmentRecord{});
}

TEST(SegmentRecordTest, KnownSegmentBytes) {
  // 500 ms, frames 0 to 57, 14:05:09.250 to 14:06:12.999 on 16 Feb 2013.
  const SegmentRecord s{500, 0, 140509250, 20130216, 57, 140612999, 20130216};
  EXPECT_EQ(hex(s.toBytes()), "F4 01 00 00 00 00 00 00 42 00 60 08 A8 29 33 01 39 00 00 00 87 95 61 08 A8 29 33 01");
  EXPECT_EQ(s.endBytes(), s.toBytes().substr(SegmentRecord::kEndOffset));
  EXPECT_EQ(SegmentRecord::fromBytes(s.toBytes()), s);
  EXPECT_EQ(hex(s.toBytes()), pythonPack("<iiiiiii", "500,0,140509250,20130216,57,140612999,20130216"));
}

}  // namespace
}  // namespace varnel
