#pragma once

#include <string>
#include <utility>

namespace varnel {

// A named string: the item of the settings lists that travel between
// components. Any text, the empty one included, is accepted for both.
class StringValue {
 public:
  StringValue() = default;
  StringValue(std::string aName, std::string aValue) : name_(std::move(aName)), value_(std::move(aValue)) {}

  std::string name() const { return name_; }
  void setName(std::string aName) { name_ = std::move(aName); }
  std::string value() const { return value_; }
  void setValue(std::string aValue) { value_ = std::move(aValue); }
  void init(std::string aName, std::string aValue);

 private:
  std::string name_;
  std::string value_;
};

}  // namespace varnel
