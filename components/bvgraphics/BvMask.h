#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

// A grid of on/off cells, numbered row after row (y * width + x) like the
// pixels of a BvImage. A new mask, and a mask whose size changes, has every
// cell off.
class BvMask {
 public:
  // Largest number of cells a mask may hold (as many as an image's pixels).
  static constexpr int64_t kMaxCells = int64_t{1} << 26;

  BvMask() = default;
  BvMask(int32_t width, int32_t height);

  // A negative size counts as 0; a size that would take the grid above
  // kMaxCells throws std::invalid_argument.
  void setWidth(int32_t width);
  void setHeight(int32_t height);
  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }

  void setAll();
  // Turns on the cells of the rectangle that lie inside the grid.
  void setRect(int32_t left, int32_t top, int32_t width, int32_t height);
  // False for an index outside the grid.
  bool isSet(int64_t index) const {
    return index >= 0 && static_cast<uint64_t>(index) < m_cells.size() && m_cells[static_cast<std::size_t>(index)];
  }
  bool isSet(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < m_width && y < m_height && isSet(int64_t{y} * m_width + x);
  }
  int64_t countSet() const;

  // Draws this mask, scaled to target's grid, onto target: every target cell
  // takes the cell of this mask under its centre.
  void resampleTo(BvMask& target) const;
  BvMask clone() const { return *this; }

 private:
  void resizeGrid(int32_t width, int32_t height);

  int32_t m_width = 0;
  int32_t m_height = 0;
  std::vector<uint8_t> m_cells;
};

}  // namespace varnel
