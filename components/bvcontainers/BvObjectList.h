#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace varnel {

// An ordered list of shared objects with a cursor of its own: items are
// appended at the back, taken from the front or at the cursor, and walked
// with moveFirst / moveNext / current.
//
// Removing the item under the cursor leaves the cursor on the item that
// followed it; removing an item before the cursor keeps the cursor on its
// item.
template <typename T>
class BvObjectList {
 public:
  using Item = std::shared_ptr<T>;

  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  bool isEmpty() const { return items_.empty(); }

  void clear() {
    items_.clear();
    cursor_ = kNone;
  }

  void add(Item item) { items_.push_back(std::move(item)); }

  // Takes out and answers the first item; null when the list is empty.
  Item removeFirst() {
    if (items_.empty()) return nullptr;
    Item first = std::move(items_.front());
    items_.pop_front();
    if (cursor_ != kNone && cursor_ > 0) --cursor_;
    fixCursor();
    return first;
  }

  // False when the list is empty.
  bool moveFirst() {
    cursor_ = items_.empty() ? kNone : 0;
    return cursor_ != kNone;
  }

  // False past the end (current() is then null).
  bool moveNext() {
    if (cursor_ == kNone) return false;
    ++cursor_;
    fixCursor();
    return cursor_ != kNone;
  }

  // The item under the cursor, or null when the cursor is on none.
  Item current() const { return cursor_ == kNone ? nullptr : items_[cursor_]; }

  // Takes out and answers the item under the cursor; null when there is none.
  Item removeCurrent() {
    if (cursor_ == kNone) return nullptr;
    Item item = std::move(items_[cursor_]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    fixCursor();
    return item;
  }

  // The item at a zero-based index, or null outside the list.
  Item item(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)];
  }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  void fixCursor() {
    if (cursor_ != kNone && cursor_ >= items_.size()) cursor_ = kNone;
  }

  std::deque<Item> items_;
  size_t cursor_ = kNone;
};

}  // namespace varnel
