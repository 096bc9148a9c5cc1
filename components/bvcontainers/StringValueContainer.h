#pragma once

#include <memory>

#include "base/StringValue.h"

namespace varnel {

// Iteration over a list of StringValue items, first to last.
class StringValueContainer {
 public:
  virtual ~StringValueContainer() = default;
  // False when there is no item.
  virtual bool moveFirst() = 0;
  // The item under the cursor, or null.
  virtual std::shared_ptr<StringValue> current() const = 0;
  // False past the last item.
  virtual bool moveNext() = 0;

 protected:
  StringValueContainer() = default;
  StringValueContainer(const StringValueContainer&) = default;
  StringValueContainer& operator=(const StringValueContainer&) = default;
};

}  // namespace varnel
