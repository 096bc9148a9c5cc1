#pragma once

#include <initializer_list>
#include <string>

namespace varnel::test {

// A byte string written as its byte values.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace varnel::test
