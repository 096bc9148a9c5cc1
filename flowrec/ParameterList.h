#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Ordered name/value pairs, looked up by name without regard to case.
// Positions are 1-based; names need not be unique (lookups find the first).
class ParameterList {
 public:
  void Clear();
  int32_t getParameterCount() const;
  bool parameterExists(std::string_view ParameterName) const;
  // "" for an index outside 1..count.
  std::string getParameterValueByIndex(int32_t index) const;
  void getParameter(int32_t index, std::string& ParameterName, std::string& ParameterValue) const;
  // Leaves ResultValue untouched when there is no such pair.
  bool getParameterByName(std::string_view ParameterName, std::string& ResultValue) const;
  int32_t getParameterIndex(std::string_view ParameterName) const;
  void SetParameter(std::string_view ParameterName, std::string_view ParameterValue);
  bool AddParameter(std::string_view ParameterName, std::string_view ParameterValue);
  std::string ParameterToString(int32_t index, std::string_view FieldSplitter) const;
  // Splits at the first FieldSplitter, trims spaces from both sides, appends.
  bool AddParameterFromString(std::string_view dataString, std::string_view FieldSplitter);

 private:
  struct Pair {
    std::string name;
    std::string value;
    std::string lowerName;
  };
  const Pair* at(int32_t index) const;
  void append(std::string_view name, std::string_view value);

  std::vector<Pair> pairs_;
};

}  // namespace varnel
