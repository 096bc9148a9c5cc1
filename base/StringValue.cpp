/*
 * Replaces both texts of an existing item in one call, moving the arguments into its fields.
 */
#include "base/StringValue.h"

namespace varnel {

void StringValue::init(std::string aName, std::string aValue) {
  name_ = std::move(aName);
  value_ = std::move(aValue);
}

}  // namespace varnel
