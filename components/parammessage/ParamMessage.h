#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// A client protocol message: numbered fields whose values are byte strings.
//
// Wire form (little-endian):
//   message = "VPM1" | u32 body length | body
//   body    = field*, in ascending id order
//   field   = i32 id (>= 1) | u32 value length | value bytes
// Nested records (a message carried inside a field) use the body form alone.
class ParamMessage {
 public:
  // Parse results.
  static constexpr int16_t kParsed = 0;
  static constexpr int16_t kIncomplete = 1;  // keep the bytes, more will come
  static constexpr int16_t kMalformed = 2;   // can never become a message
  static constexpr int16_t kTooLarge = 3;    // body longer than kMaxBodyLength
  static constexpr uint32_t kMaxBodyLength = 64u * 1024 * 1024;
  static constexpr size_t kHeaderLength = 8;
  static constexpr std::string_view kMagic = "VPM1";
  // Fields of one message at most: every list of the protocol counts its
  // entries in 16 bits, and a message of many tiny fields would otherwise
  // cost several times its size once parsed.
  static constexpr size_t kMaxFieldCount = 65536;

  void Clear() { fields_.clear(); }

  // The value of field id, or defaultValue when the field is absent.
  std::string GetField(int32_t id, std::string_view defaultValue) const;
  // Sets or replaces a field; the value is kept byte for byte. Ids below 1
  // cannot travel and are ignored. Move large values (frame data) in.
  void SetField(int32_t id, std::string value);

  // Exchanges the field's value with value (the field is added when
  // absent), so a sender that sets a large field for every message keeps
  // reusing two buffers instead of allocating one per message.
  void SwapField(int32_t id, std::string& value);

  bool HasField(int32_t id) const;
  // The stored value without a copy (empty when absent); valid until the
  // message changes.
  std::string_view FieldView(int32_t id) const;
  size_t FieldCount() const { return fields_.size(); }

  // Takes one message from the front of buffer. On kParsed the fields are
  // replaced by the message's and rest holds the bytes after it; on any
  // other result neither the message nor rest changes.
  int16_t Parse(std::string_view buffer, std::string& rest);
  // The same, answering in consumed how many bytes the message took, so a
  // caller can drop them from its buffer without copying the remainder.
  int16_t ParseFront(std::string_view buffer, size_t& consumed);

  // The complete wire text. Both arguments are accepted for the callers'
  // sake and have no effect.
  std::string Serialize(int32_t a = 0, int32_t b = -1) const;
  // The same text into out, reusing its storage.
  void SerializeTo(std::string& out) const;
  // The text this message would have with field id set to value (added or
  // replacing), the message itself unchanged: a large value that lives
  // elsewhere (a frame's bytes) is copied once, straight into out. Ids below
  // 1 cannot travel: value is then left out.
  void SerializeTo(std::string& out, int32_t id, std::string_view value) const;

  // Body form alone, for nested records.
  std::string SerializeBody() const;
  // Replaces the fields by those of a whole body; kParsed or kMalformed
  // (also for more than kMaxFieldCount fields).
  int16_t ParseBody(std::string_view body);

 private:
  struct Field {
    int32_t id;
    std::string value;
  };
  size_t bodyLength() const;
  void appendBody(std::string& out) const;

  std::vector<Field> fields_;  // sorted by id, ids unique
};

}  // namespace varnel
