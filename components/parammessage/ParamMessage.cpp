/*
 * Stores a message as a vector of fields sorted by id and converts it to and from its
 * little-endian wire form. Lookups and setters binary-search that vector, so parsing and insertion
 * must both leave it strictly ascending. Parse wraps ParseFront, which checks the header and hands
 * the body slice to ParseBody; the stored fields are touched only once the body has passed its
 * checks. Writing walks the vector in order, after adding up the body length that has to precede
 * the fields.
 */
#include "components/parammessage/ParamMessage.h"

#include <algorithm>

namespace varnel {
namespace {

// Four bytes of id and four of value length stand before each value.
constexpr size_t kFieldHeaderLength = 8;

// The caller must have checked that four bytes exist at pos. Going through unsigned char stops a
// byte such as 0xFF from sign-extending over the others; 05 01 00 00 reads as 5 + 256 = 261.
uint32_t readU32(std::string_view s, size_t pos) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[pos])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 3])) << 24;
}

void appendU32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(bytes, 4);
}

}  // namespace

std::string ParamMessage::GetField(int32_t id, std::string_view defaultValue) const {
  const auto it =
      std::lower_bound(fields_.begin(), fields_.end(), id, [](const Field& f, int32_t v) { return f.id < v; });
  // lower_bound stops at the first id not below the wanted one, so a search for 2 among 1 and 3
  // lands on 3 and needs the equality test.
  if (it == fields_.end() || it->id != id) return std::string(defaultValue);
  return it->value;
}

bool ParamMessage::HasField(int32_t id) const {
  const auto it =
      std::lower_bound(fields_.begin(), fields_.end(), id, [](const Field& f, int32_t v) { return f.id < v; });
  return it != fields_.end() && it->id == id;
}

std::string_view ParamMessage::FieldView(int32_t id) const {
  const auto it =
      std::lower_bound(fields_.begin(), fields_.end(), id, [](const Field& f, int32_t v) { return f.id < v; });
  // An absent field and a present empty one look alike here; HasField tells them apart.
  if (it == fields_.end() || it->id != id) return {};
  return it->value;
}

void ParamMessage::SetField(int32_t id, std::string value) {
  if (id < 1) return;
  const auto it =
      std::lower_bound(fields_.begin(), fields_.end(), id, [](const Field& f, int32_t v) { return f.id < v; });
  if (it != fields_.end() && it->id == id) {
    it->value = std::move(value);
  } else {
    // Inserting at the lower bound keeps the vector sorted without a separate sort.
    fields_.insert(it, Field{id, std::move(value)});
  }
}

void ParamMessage::SwapField(int32_t id, std::string& value) {
  if (id < 1) return;
  const auto it =
      std::lower_bound(fields_.begin(), fields_.end(), id, [](const Field& f, int32_t v) { return f.id < v; });
  if (it != fields_.end() && it->id == id) {
    // The caller receives the old value together with its storage.
    it->value.swap(value);
  } else {
    fields_.insert(it, Field{id, std::move(value)});
    // A moved-from string has unspecified contents, so the clear is what guarantees an empty one.
    value.clear();
  }
}

int16_t ParamMessage::Parse(std::string_view buffer, std::string& rest) {
  size_t consumed = 0;
  const int16_t result = ParseFront(buffer, consumed);
  if (result == kParsed) rest.assign(buffer.substr(consumed));
  return result;
}

int16_t ParamMessage::ParseFront(std::string_view buffer, size_t& consumed) {
  // A wrong magic is known from its first differing byte.
  const size_t magicSeen = std::min(buffer.size(), kMagic.size());
  if (buffer.substr(0, magicSeen) != kMagic.substr(0, magicSeen)) return kMalformed;
  if (buffer.size() < kHeaderLength) return kIncomplete;
  const uint32_t length = readU32(buffer, kMagic.size());
  // Tested before the wait for more bytes, so an oversized message is refused from its header
  // alone.
  if (length > kMaxBodyLength) return kTooLarge;
  // The subtraction cannot wrap, because at least a full header is present by now.
  if (buffer.size() - kHeaderLength < length) return kIncomplete;
  const int16_t result = ParseBody(buffer.substr(kHeaderLength, length));
  if (result == kParsed) consumed = kHeaderLength + length;
  return result;
}

int16_t ParamMessage::ParseBody(std::string_view body) {
  // The fields are checked and counted first, so a malformed body or one of
  // too many fields costs no allocation, and the others exactly one table.
  size_t count = 0;
  size_t pos = 0;
  bool ascending = true;
  int32_t lastId = 0;
  while (pos < body.size()) {
    // The count is tested before another field is read, so field 65536 is accepted and one more is
    // refused.
    if (body.size() - pos < kFieldHeaderLength || count == kMaxFieldCount) return kMalformed;
    const auto id = static_cast<int32_t>(readU32(body, pos));
    const uint32_t length = readU32(body, pos + 4);
    pos += kFieldHeaderLength;
    // The length is compared with the bytes left instead of being added to pos, so pos never
    // passes the end.
    if (id < 1 || body.size() - pos < length) return kMalformed;
    // An equal id also clears the flag, which sends repeats to the path below that rejects them.
    if (id <= lastId) ascending = false;
    lastId = id;
    pos += length;
    ++count;
  }
  if (ascending) {
    // The usual case: the message's own table is filled in place, so a
    // reader that parses message after message keeps reusing it.
    fields_.resize(count);
    // The second pass needs no bounds checks, as the first has verified each length. The body must
    // not view this message's own values, which are overwritten here.
    pos = 0;
    for (Field& f : fields_) {
      f.id = static_cast<int32_t>(readU32(body, pos));
      const uint32_t length = readU32(body, pos + 4);
      pos += kFieldHeaderLength;
      f.value.assign(body.data() + pos, length);
      pos += length;
    }
    return kParsed;
  }
  // Built apart from fields_, so a repeated id can still be refused with the message unchanged.
  std::vector<Field> parsed;
  parsed.reserve(count);
  bool sorted = true;
  for (pos = 0; pos < body.size();) {
    const auto id = static_cast<int32_t>(readU32(body, pos));
    const uint32_t length = readU32(body, pos + 4);
    pos += kFieldHeaderLength;
    if (!parsed.empty() && parsed.back().id >= id) sorted = false;
    parsed.push_back(Field{id, std::string(body.substr(pos, length))});
    pos += length;
  }
  if (!sorted) {
    // Out of order is accepted; a repeated id is not.
    std::stable_sort(parsed.begin(), parsed.end(), [](const Field& a, const Field& b) { return a.id < b.id; });
    // Sorting makes equal ids neighbours: 7, 4, 7 becomes 4, 7, 7.
    const auto repeated =
        std::adjacent_find(parsed.begin(), parsed.end(), [](const Field& a, const Field& b) { return a.id == b.id; });
    if (repeated != parsed.end()) return kMalformed;
  }
  fields_ = std::move(parsed);
  return kParsed;
}

// Must agree with what appendBody writes, since the header's length comes from here.
size_t ParamMessage::bodyLength() const {
  size_t total = 0;
  for (const Field& f : fields_) total += kFieldHeaderLength + f.value.size();
  return total;
}

void ParamMessage::appendBody(std::string& out) const {
  for (const Field& f : fields_) {
    appendU32(out, static_cast<uint32_t>(f.id));
    appendU32(out, static_cast<uint32_t>(f.value.size()));
    out += f.value;
  }
}

std::string ParamMessage::Serialize(int32_t, int32_t) const {
  std::string out;
  SerializeTo(out);
  return out;
}

void ParamMessage::SerializeTo(std::string& out) const {
  const size_t body = bodyLength();
  out.clear();
  out.reserve(kHeaderLength + body);
  out += kMagic;
  appendU32(out, static_cast<uint32_t>(body));
  appendBody(out);
}

// The value must not view out, which is cleared before the value is copied.
void ParamMessage::SerializeTo(std::string& out, int32_t id, std::string_view value) const {
  if (id < 1) {
    SerializeTo(out);
    return;
  }
  const auto appendField = [&out](int32_t fieldId, std::string_view fieldValue) {
    appendU32(out, static_cast<uint32_t>(fieldId));
    appendU32(out, static_cast<uint32_t>(fieldValue.size()));
    out += fieldValue;
  };
  size_t body = kFieldHeaderLength + value.size();
  for (const Field& f : fields_) {
    // A stored field with the same id is left out of the sum, as it is left out of the output.
    if (f.id != id) body += kFieldHeaderLength + f.value.size();
  }
  out.clear();
  out.reserve(kHeaderLength + body);
  out += kMagic;
  appendU32(out, static_cast<uint32_t>(body));
  bool placed = false;
  for (const Field& f : fields_) {
    // With stored ids 1, 3, 8 and id 5, the value goes in just before 8; an equal id triggers it
    // too, and the stored field is then skipped.
    if (!placed && f.id >= id) {
      appendField(id, value);
      placed = true;
    }
    if (f.id != id) appendField(f.id, f.value);
  }
  // Reached when each stored id is smaller, or when there are no fields.
  if (!placed) appendField(id, value);
}

std::string ParamMessage::SerializeBody() const {
  std::string out;
  out.reserve(bodyLength());
  appendBody(out);
  return out;
}

}  // namespace varnel
