#pragma once

#include <string>
#include <string_view>

namespace varnel::vff {

// A text event with its date and time, as the frame filters read and rewrite
// event-list frames. Byte-string form: date (8-byte double, days since
// 1899-12-30), time of day (8-byte double, seconds), then the text; all
// little-endian.
class VarnelEvent {
 public:
  void CloneFrom(const VarnelEvent& other) { *this = other; }
  void SetData(double DateValue, double TimeValue, std::string TextValue);
  void GetData(double& DateValue, double& TimeValue, std::string& TextValue) const;
  // False, and nothing changed, for fewer than 16 bytes.
  bool fromString(std::string_view stringData);
  std::string toString() const;

  const std::string& getText() const { return m_text; }
  double getDate() const { return m_date; }
  double getTime() const { return m_time; }
  void setText(std::string value) { m_text = std::move(value); }
  void setDate(double value) { m_date = value; }
  void setTime(double value) { m_time = value; }

 private:
  std::string m_text;
  double m_date = 0;
  double m_time = 0;
};

}  // namespace varnel::vff
