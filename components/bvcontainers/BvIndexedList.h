#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/StringValue.h"
#include "components/bvcontainers/StringValueContainer.h"

namespace varnel {

// A zero-based list of shared objects in insertion order, with a cursor for
// walking it. BvIndexedList<T> below is the class to use.
template <typename T>
class BvIndexedListBase {
 public:
  using Item = std::shared_ptr<T>;

  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  void clear() {
    items_.clear();
    cursor_ = 0;
  }
  // Appends at the end; answers true when the item was added (a null item
  // is not).
  bool add(Item item) {
    if (!item) return false;
    items_.push_back(std::move(item));
    return true;
  }
  // Throws std::out_of_range outside 0 ... count - 1.
  const Item& item(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) {
      throw std::out_of_range("BvIndexedList: index outside the list");
    }
    return items_[static_cast<size_t>(index)];
  }

  // Iteration in insertion order.
  bool moveFirst() {
    cursor_ = 0;
    return !items_.empty();
  }
  Item current() const { return cursor_ < items_.size() ? items_[cursor_] : nullptr; }
  bool moveNext() {
    if (cursor_ < items_.size()) ++cursor_;
    return cursor_ < items_.size();
  }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
  size_t cursor_ = 0;
};

template <typename T>
class BvIndexedList : public BvIndexedListBase<T> {};

// A list of StringValue items is also a StringValueContainer, so it can be
// handed to whoever reads settings through that interface.
template <>
class BvIndexedList<StringValue> : public BvIndexedListBase<StringValue>, public StringValueContainer {
  using Base = BvIndexedListBase<StringValue>;

 public:
  bool moveFirst() override { return Base::moveFirst(); }
  std::shared_ptr<StringValue> current() const override { return Base::current(); }
  bool moveNext() override { return Base::moveNext(); }
};

}  // namespace varnel
