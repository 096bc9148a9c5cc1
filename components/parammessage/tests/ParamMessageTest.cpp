/*
 * Checks the message class against wire bytes assembled by small helpers here, so the expected
 * text does not depend on the serializer under test. The helpers nest: u32 feeds field, and field
 * output is joined and passed to wire, which adds the header. The tests cover field access, round
 * trips, stream splitting, refused input, nested records and the buffer-reusing variants. Many
 * start from a used message or a prefilled string, to show that success replaces the old content
 * and refusal leaves it alone. One test also reads a fixture file from disk.
 */
#include "components/parammessage/ParamMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace varnel {
namespace {

using namespace std::string_literals;

// Holds each byte value once, including zero and those above 127, so a value cut at a zero byte
// would show. Its length of 256 also needs the second byte of the length field.
std::string allBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

// Without the environment variable the path is relative, so it depends on the working directory. A
// missing file is only a non-fatal failure here and yields an empty string, which is why the
// caller asserts that the fixture is not empty. Binary mode keeps the bytes free of newline
// translation.
std::string readFixture(const std::string& name) {
  const char* dir = std::getenv("VARNEL_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "components/parammessage/tests/data") + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian u32 as four bytes.
std::string u32(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 24) & 0xFF)};
}

// Accepts any id, unlike SetField, so tests can build fields with id 0 or -1 that the class itself
// would not write.
std::string field(int32_t id, const std::string& value) {
  return u32(static_cast<uint32_t>(id)) + u32(static_cast<uint32_t>(value.size())) + value;
}

// The header length is taken from the body and so always matches it; cases that need a false
// header length join the magic and u32 by hand.
std::string wire(const std::string& body) { return "VPM1" + u32(static_cast<uint32_t>(body.size())) + body; }

// Id 3 is set after 8 and 9, so the sample also exercises insertion in the middle of the table. It
// serializes to 314 bytes: an 8-byte header and fields of 12, 10, 264, 8 and 12 bytes.
ParamMessage sampleMessage() {
  ParamMessage m;
  m.SetField(1, "0004");
  m.SetField(8, allBytes());
  m.SetField(9, "");
  m.SetField(3, "\xfe\xff"s);
  m.SetField(INT32_MAX, "last");
  return m;
}

TEST(ParamMessageTest, FieldsSetReplaceAndDefault) {
  ParamMessage m;
  EXPECT_EQ(m.GetField(1, "-"), "-");
  m.SetField(1, "0010");
  m.SetField(1, "0012");  // replaces
  m.SetField(0, "x");     // cannot travel
  m.SetField(-3, "x");
  m.SetField(7, "");
  // Only ids 1 and 7 remain: the second write to 1 replaced the first, and 0 and -3 were ignored.
  EXPECT_EQ(m.FieldCount(), 2u);
  EXPECT_EQ(m.GetField(1, "-"), "0012");
  EXPECT_TRUE(m.HasField(7));
  EXPECT_EQ(m.GetField(7, "-"), "");  // present but empty is not the default
  EXPECT_EQ(m.FieldView(1), "0012");
  EXPECT_EQ(m.FieldView(2), "");
  EXPECT_FALSE(m.HasField(0));
  m.Clear();
  EXPECT_EQ(m.FieldCount(), 0u);
  EXPECT_EQ(m.GetField(1, "-"), "-");
}

TEST(ParamMessageTest, MatchesTheReferenceWireForm) {
  // Made with Python's struct module (tests/data/make_fixtures.py).
  const std::string fixture = readFixture("sample.vpm");
  ASSERT_FALSE(fixture.empty());
  ParamMessage m;
  // Prefilled so that the check below proves a successful parse overwrites rest even when nothing
  // follows the message.
  std::string rest = "untouched";
  ASSERT_EQ(m.Parse(fixture, rest), ParamMessage::kParsed);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(m.FieldCount(), 10u);
  EXPECT_EQ(m.GetField(1, "-"), "0004");
  EXPECT_EQ(m.GetField(8, "-"), allBytes());
  EXPECT_EQ(m.GetField(9, "-"), "");
  EXPECT_EQ(m.GetField(INT32_MAX, "-"), "last");
  // Serializing the same fields gives the same bytes, whatever the arguments.
  EXPECT_TRUE(m.Serialize(0, -1) == fixture);
  // The second argument differs from the call above, while the bytes must stay the same.
  EXPECT_TRUE(m.Serialize(0, 0) == fixture);
}

TEST(ParamMessageTest, RoundTripKeepsEveryByteAndOrdersIds) {
  const ParamMessage original = sampleMessage();
  const std::string text = original.Serialize(0, -1);
  ParamMessage back;
  std::string rest;
  ASSERT_EQ(back.Parse(text, rest), ParamMessage::kParsed);
  EXPECT_EQ(back.FieldCount(), original.FieldCount());
  // The two defaults differ, so a field missing from both messages would still fail the
  // comparison.
  for (int32_t id : {1, 3, 8, 9, INT32_MAX}) EXPECT_EQ(back.GetField(id, "?"), original.GetField(id, "-")) << id;
  // Fields are written in ascending id order, whatever order they were set in.
  const std::string expectedBody =
      field(1, "0004") + field(3, "\xfe\xff"s) + field(8, allBytes()) + field(9, "") + field(INT32_MAX, "last");
  EXPECT_TRUE(text == wire(expectedBody));

  // A large value travels too.
  ParamMessage big;
  // 3 MiB is 0x300000, so the length needs its third byte.
  std::string frame(3 * 1024 * 1024, '\0');
  // The first term repeats every 256 bytes, and the shift adds one every 2048. Byte 0 is therefore
  // 0 and byte 2048 is 1, so a block copied to a neighbouring place would not compare equal.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7 + (i >> 11));
  big.SetField(1, "0004");
  big.SetField(2, frame);
  ASSERT_EQ(back.Parse(big.Serialize(), rest), ParamMessage::kParsed);
  EXPECT_TRUE(back.FieldView(2) == frame);

  // An empty message is 8 bytes and parses back to no fields.
  EXPECT_EQ(ParamMessage().Serialize(), "VPM1\0\0\0\0"s);
  // The string literal suffix keeps the zero bytes; a plain literal would end after the magic and
  // parse as incomplete. The object still holds the large message, so the count below also shows
  // that its fields were dropped.
  ASSERT_EQ(back.Parse("VPM1\0\0\0\0"s, rest), ParamMessage::kParsed);
  EXPECT_EQ(back.FieldCount(), 0u);
}

TEST(ParamMessageTest, TakesOneMessageFromTheFrontOfABuffer) {
  ParamMessage a, b;
  a.SetField(1, "0010");
  b.SetField(1, "0012");
  b.SetField(2, "user");
  const std::string first = a.Serialize(), second = b.Serialize();
  // The five trailing bytes are the magic and one byte of the length, which is too short for a
  // header.
  const std::string buffer = first + second + second.substr(0, 5);

  ParamMessage m;
  std::string rest;
  ASSERT_EQ(m.Parse(buffer, rest), ParamMessage::kParsed);
  EXPECT_EQ(m.GetField(1, "-"), "0010");
  EXPECT_EQ(rest, second + second.substr(0, 5));
  // A separate copy is parsed because rest is also the output and gets reassigned by the call.
  const std::string afterFirst = rest;
  ASSERT_EQ(m.Parse(afterFirst, rest), ParamMessage::kParsed);
  EXPECT_EQ(m.GetField(1, "-"), "0012");
  EXPECT_FALSE(m.HasField(3));
  EXPECT_EQ(m.FieldCount(), 2u);  // fields of the first message are gone
  EXPECT_EQ(rest, second.substr(0, 5));
  const std::string tail = rest;
  EXPECT_EQ(m.Parse(tail, rest), ParamMessage::kIncomplete);
  EXPECT_EQ(rest, tail);

  size_t consumed = 0;
  ASSERT_EQ(m.ParseFront(buffer, consumed), ParamMessage::kParsed);
  // Here that is 20 bytes: the message header, one field header and the four bytes of \"0010\".
  EXPECT_EQ(consumed, first.size());
}

// A reader parses message after message into one object: each parse
// replaces every field, whether the new message has more fields or fewer,
// and a refused one leaves the last message as it was.
TEST(ParamMessageTest, ParsingIntoAUsedMessageReplacesEveryField) {
  const std::string five = sampleMessage().Serialize();
  const std::string one = wire(field(2, "short"));
  // The lower second id forces the path that builds a separate table and sorts it.
  const std::string unordered = wire(field(7, "x") + field(4, "y"));
  // The two 7s are not neighbours on the wire, so the repeat is only found after sorting.
  const std::string repeated = wire(field(7, "x") + field(4, "y") + field(7, "z"));
  ParamMessage m;
  size_t used = 0;
  ASSERT_EQ(m.ParseFront(five, used), ParamMessage::kParsed);
  EXPECT_EQ(m.Serialize(), five);
  ASSERT_EQ(m.ParseFront(one, used), ParamMessage::kParsed);
  EXPECT_EQ(m.FieldCount(), 1u);
  EXPECT_EQ(m.FieldView(2), "short");
  EXPECT_FALSE(m.HasField(8));
  // Goes from one field back to five, so the table has to grow after it shrank.
  ASSERT_EQ(m.ParseFront(five, used), ParamMessage::kParsed);
  EXPECT_EQ(m.Serialize(), five);
  EXPECT_EQ(m.ParseFront(repeated, used), ParamMessage::kMalformed);
  EXPECT_EQ(m.Serialize(), five);
  ASSERT_EQ(m.ParseFront(unordered, used), ParamMessage::kParsed);
  EXPECT_EQ(m.Serialize(), wire(field(4, "y") + field(7, "x")));
}

TEST(ParamMessageTest, EveryPrefixIsIncompleteAndChangesNothing) {
  const std::string text = sampleMessage().Serialize();
  ParamMessage m;
  // This id is not in the sample, so it reveals both an early change and, at the end, a missing
  // replacement.
  m.SetField(42, "before");
  // Starts with the empty buffer and stops one byte short of the full text. Prefixes under 8 bytes
  // lack a header; longer ones have a known length but not the whole body.
  for (size_t k = 0; k < text.size(); ++k) {
    std::string rest = "keep";
    ASSERT_EQ(m.Parse(std::string_view(text).substr(0, k), rest), ParamMessage::kIncomplete) << k;
    ASSERT_EQ(rest, "keep");
    ASSERT_EQ(m.GetField(42, "-"), "before");
  }
  std::string rest;
  ASSERT_EQ(m.Parse(text, rest), ParamMessage::kParsed);
  EXPECT_FALSE(m.HasField(42));
}

TEST(ParamMessageTest, StreamSplitAtEveryBoundaryYieldsTheSameMessages) {
  ParamMessage a = sampleMessage(), b;
  b.SetField(1, "0007");
  b.SetField(5, "\x01\x00"s);
  // The messages take 314, 30 and 314 bytes, so the loop below tries 659 split positions, both
  // ends included.
  const std::string stream = a.Serialize() + b.Serialize() + a.Serialize();
  // Two arrivals, split at each position in turn, as a receive buffer sees them.
  for (size_t split = 0; split <= stream.size(); ++split) {
    std::string buffer;
    std::vector<std::string> codes;
    for (std::string_view arrival :
         {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
      // Bytes left over from the first arrival stay in front, so a message cut by the split is
      // completed by the second.
      buffer.append(arrival);
      ParamMessage m;
      size_t consumed = 0;
      int16_t r;
      // The empty test comes first, so r is assigned only if there was something to parse.
      while (!buffer.empty() && (r = m.ParseFront(buffer, consumed)) == ParamMessage::kParsed) {
        codes.push_back(m.GetField(1, "-"));
        // Dropping the bytes does not affect m, because parsing copied the values into it.
        buffer.erase(0, consumed);
      }
      // Relies on short-circuiting: with split 0 the first arrival is empty and r has no value to
      // read.
      ASSERT_TRUE(buffer.empty() || r == ParamMessage::kIncomplete) << split;
    }
    ASSERT_EQ(codes, (std::vector<std::string>{"0004", "0007", "0004"})) << split;
  }
}

TEST(ParamMessageTest, MalformedAndOversizedForms) {
  const std::string ok = field(1, "0001");
  // Each row pairs raw bytes with the result Parse must give. The value past the body claims ten
  // bytes where five follow. The length near 4 GiB is compared with the single byte that is left.
  // A body length of 64 MiB plus one is refused from the header alone, while exactly 64 MiB is
  // within the limit and merely waits for its bytes.
  struct Case {
    const char* name;
    std::string bytes;
    int16_t expected;
  } cases[] = {
      {"wrong magic", "VPM2" + u32(0), ParamMessage::kMalformed},
      {"lower-case magic", "vpm1" + u32(0), ParamMessage::kMalformed},
      {"wrong first byte alone", "X", ParamMessage::kMalformed},
      {"wrong byte inside a short prefix", "VX", ParamMessage::kMalformed},
      {"right short prefix", "VPM", ParamMessage::kIncomplete},
      {"header without length", "VPM1\x05", ParamMessage::kIncomplete},
      {"value past the body", wire(u32(1) + u32(10) + "short"), ParamMessage::kMalformed},
      {"field header cut by the body end", wire(ok + "\x02\x00\x00"), ParamMessage::kMalformed},
      {"id 0", wire(field(0, "x")), ParamMessage::kMalformed},
      {"negative id", wire(ok + field(-1, "x")), ParamMessage::kMalformed},
      {"repeated id", wire(ok + field(1, "again")), ParamMessage::kMalformed},
      {"repeated id out of order", wire(field(5, "a") + ok + field(5, "b")), ParamMessage::kMalformed},
      {"value length near 4 GiB", wire(u32(1) + u32(0xFFFFFFFF) + "x"), ParamMessage::kMalformed},
      {"body over 64 MiB", "VPM1" + u32(64u * 1024 * 1024 + 1), ParamMessage::kTooLarge},
      {"body length 4 GiB", "VPM1" + u32(0xFFFFFFFF), ParamMessage::kTooLarge},
      {"body of exactly 64 MiB, not all here", "VPM1" + u32(64u * 1024 * 1024), ParamMessage::kIncomplete},
  };
  for (const Case& c : cases) {
    ParamMessage m;
    // Id 9 and the prefilled rest stand for earlier state, which no row may alter, since none of
    // them parses.
    m.SetField(9, "kept");
    std::string rest = "kept";
    EXPECT_EQ(m.Parse(c.bytes, rest), c.expected) << c.name;
    EXPECT_EQ(rest, "kept") << c.name;
    EXPECT_EQ(m.GetField(9, "-"), "kept") << c.name;
    EXPECT_EQ(m.FieldCount(), 1u) << c.name;
  }
}

TEST(ParamMessageTest, OutOfOrderIdsAreAcceptedAndWrittenSorted) {
  // Id 2 after 7 breaks the ascending order, and no id repeats, so the body is sorted and
  // accepted.
  const std::string body = field(7, "seven") + field(2, "two") + field(4, "four");
  ParamMessage m;
  std::string rest;
  ASSERT_EQ(m.Parse(wire(body), rest), ParamMessage::kParsed);
  EXPECT_EQ(m.GetField(2, "-"), "two");
  EXPECT_EQ(m.GetField(4, "-"), "four");
  EXPECT_EQ(m.GetField(7, "-"), "seven");
  EXPECT_EQ(m.Serialize(), wire(field(2, "two") + field(4, "four") + field(7, "seven")));
}

TEST(ParamMessageTest, NestedRecordsUseTheBodyFormAlone) {
  // A track record carried inside a reply field.
  ParamMessage track;
  track.SetField(1, "\x02");
  track.SetField(2, "SRC\\cam1\\000000000001");
  track.SetField(3, "\x01\x00"s);
  // A body alone carries neither magic nor total length, so whatever encloses it must mark where
  // it ends; below, the length of field 200 does that.
  const std::string record = track.SerializeBody();
  EXPECT_EQ(record, field(1, "\x02") + field(2, "SRC\\cam1\\000000000001") + field(3, "\x01\x00"s));

  ParamMessage reply;
  reply.SetField(1, "0006");
  reply.SetField(200, record);
  std::string rest;
  ParamMessage got;
  ASSERT_EQ(got.Parse(reply.Serialize(), rest), ParamMessage::kParsed);
  ParamMessage inner;
  // The view points into got, which must stay alive and unchanged during the call; inner keeps
  // copies of its own.
  ASSERT_EQ(inner.ParseBody(got.FieldView(200)), ParamMessage::kParsed);
  EXPECT_EQ(inner.GetField(2, "-"), "SRC\\cam1\\000000000001");
  EXPECT_EQ(inner.GetField(3, "-"), "\x01\x00"s);
  // A body of no bytes is valid and replaces the earlier fields with none.
  EXPECT_EQ(inner.ParseBody(""), ParamMessage::kParsed);
  EXPECT_EQ(inner.FieldCount(), 0u);
  EXPECT_EQ(inner.ParseBody(field(1, "a") + field(1, "b")), ParamMessage::kMalformed);
  EXPECT_EQ(inner.ParseBody("\x01\x00"), ParamMessage::kMalformed);
}

// A sender that reuses its buffers: swapped fields and serializing into an
// existing string give the same wire text as the plain forms.
TEST(ParamMessageTest, SwappedFieldsAndSerializingIntoAStringMatchThePlainForms) {
  ParamMessage reused;
  ParamMessage plain;
  std::string buffer;
  // This local string hides the helper function of the same name for the rest of the test.
  std::string wire = "left over from before";
  // The values shrink from 5000 bytes to 2 to none, so remains of a longer one in a reused buffer
  // would show. The explicit length 2 keeps the leading zero byte.
  for (const std::string& data : {std::string(5000, 'a'), std::string("\0\xff", 2), std::string()}) {
    // Refilled each round, because the swap hands back the previous round's value; after the
    // second swap the buffer holds the 5000 letters.
    buffer = data;
    reused.SwapField(2, buffer);
    reused.SetField(1, "0004");
    plain.SetField(2, data);
    plain.SetField(1, "0004");
    reused.SerializeTo(wire);
    EXPECT_EQ(wire, plain.Serialize(0, -1));
    EXPECT_EQ(reused.GetField(2, "-"), data);
  }
  // The first swap adds the field and leaves the caller's string empty.
  ParamMessage fresh;
  std::string value = "new";
  fresh.SwapField(7, value);
  EXPECT_TRUE(value.empty());
  EXPECT_EQ(fresh.GetField(7, ""), "new");
  // The call returns before touching either side, so only field 7 is left.
  fresh.SwapField(0, value);  // ids below 1 cannot travel
  EXPECT_EQ(fresh.FieldCount(), 1u);
}

TEST(ParamMessageTest, SerializingWithAnOutsideValueMatchesSettingIt) {
  // The sample holds ids 1, 3, 8, 9 and INT32_MAX: the outside value goes
  // first, between, replaces one, or goes last.
  for (const int32_t id : {2, 3, 5, 9, INT32_MAX}) {
    // An empty value must still produce its 8-byte field header, both when added and when
    // replacing.
    for (const std::string& value : {allBytes(), std::string()}) {
      const ParamMessage m = sampleMessage();
      ParamMessage expected = sampleMessage();
      // Setting the field on a copy gives the text to compare with, including the place where the
      // id belongs.
      expected.SetField(id, value);
      std::string out = "left over from before";
      m.SerializeTo(out, id, value);
      EXPECT_EQ(out, expected.Serialize(0, -1)) << id;
      EXPECT_EQ(m.Serialize(0, -1), sampleMessage().Serialize(0, -1)) << id;  // the message itself is unchanged
    }
  }
  ParamMessage empty;
  std::string out;
  empty.SerializeTo(out, 1, "only");
  // With no stored fields the loop never places the value, so this covers the append after it.
  EXPECT_EQ(out, wire(field(1, "only")));
  empty.SerializeTo(out, 0, "cannot travel");
  // The string still held the previous message, so an exact match shows it was cleared down to a
  // bare header.
  EXPECT_EQ(out, wire(""));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Every list of the protocol counts in 16 bits: a message holds at most
// kMaxFieldCount fields, so one of millions of empty fields never becomes a
// table several times its size.
TEST(ParamMessageTest, AtMostTheFieldBound) {
  // Tries the limit itself and one above it, the two sides of the boundary.
  for (const size_t count : {ParamMessage::kMaxFieldCount, ParamMessage::kMaxFieldCount + 1}) {
    SCOPED_TRACE(count);
    std::string body;
    // Each empty field takes 8 bytes, so 65536 of them make 524288 bytes. That is far below the
    // body limit, so the field count alone decides the result.
    for (size_t id = 1; id <= count; ++id) body += field(static_cast<int32_t>(id), "");
    ParamMessage m;
    m.SetField(1, "kept");
    size_t used = 0;
    const int16_t result = m.ParseFront(wire(body), used);
    if (count == ParamMessage::kMaxFieldCount) {
      EXPECT_EQ(result, ParamMessage::kParsed);
      // The earlier field with id 1 is replaced, not added to the total.
      EXPECT_EQ(m.FieldCount(), count);
    } else {
      EXPECT_EQ(result, ParamMessage::kMalformed);
      EXPECT_EQ(m.GetField(1, ""), "kept");  // unchanged
    }
  }
}

}  // namespace
}  // namespace varnel
