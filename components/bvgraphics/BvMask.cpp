/*
 * Keeps one byte, 0 or 1, for each grid cell, so countSet only has to count ones. The constructor
 * and both setters go through resizeGrid, which checks the size and clears the cells. setRect,
 * setAll and resampleTo then write within that size.
 */
#include "components/bvgraphics/BvMask.h"

#include <algorithm>
#include <stdexcept>

namespace varnel {

BvMask::BvMask(int32_t width, int32_t height) { resizeGrid(width, height); }

void BvMask::setWidth(int32_t width) { resizeGrid(width, m_height); }

void BvMask::setHeight(int32_t height) { resizeGrid(m_width, height); }

void BvMask::resizeGrid(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The product of two int32_t sides fits in 64 bits. Throwing before a member changes leaves the
  // mask as it was.
  if (int64_t{width} * height > kMaxCells) throw std::invalid_argument("BvMask: grid above 2^26 cells");
  m_width = width;
  m_height = height;
  // Clears the cells even when the size stays the same.
  m_cells.assign(static_cast<std::size_t>(int64_t{width} * height), 0);
}

void BvMask::setAll() { std::fill(m_cells.begin(), m_cells.end(), uint8_t{1}); }

void BvMask::setRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  const int64_t x0 = std::clamp<int64_t>(left, 0, m_width);
  const int64_t y0 = std::clamp<int64_t>(top, 0, m_height);
  // Added in 64 bits, so a large left plus width cannot wrap. The lower bound x0 makes a rectangle
  // outside the grid empty: left 15, width 5 in 10 columns gives 10 to 10.
  const int64_t x1 = std::clamp<int64_t>(int64_t{left} + std::max(width, 0), x0, m_width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{top} + std::max(height, 0), y0, m_height);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = m_cells.data() + y * m_width;
    std::fill(row + x0, row + x1, uint8_t{1});
  }
}

int64_t BvMask::countSet() const { return std::count(m_cells.begin(), m_cells.end(), uint8_t{1}); }

void BvMask::resampleTo(BvMask& target) const {
  const int64_t tw = target.m_width;
  const int64_t th = target.m_height;
  if (tw == 0 || th == 0) return;
  if (m_width == 0 || m_height == 0) {
    std::fill(target.m_cells.begin(), target.m_cells.end(), uint8_t{0});
    return;
  }
  // Source column of every target column, once.
  std::vector<int32_t> sourceX(static_cast<std::size_t>(tw));
  // The centre of target column x is (x + 1/2) / tw of the way across; doubling keeps it in
  // integers. From 100 columns to 7, column 3 reads 7 * 100 / 14 = 50.
  for (int64_t x = 0; x < tw; ++x)
    sourceX[static_cast<std::size_t>(x)] = static_cast<int32_t>((2 * x + 1) * m_width / (2 * tw));
  for (int64_t y = 0; y < th; ++y) {
    const int64_t sy = (2 * y + 1) * m_height / (2 * th);
    const uint8_t* src = m_cells.data() + sy * m_width;
    uint8_t* dst = target.m_cells.data() + y * tw;
    for (int64_t x = 0; x < tw; ++x) dst[x] = src[sourceX[static_cast<std::size_t>(x)]];
  }
}

}  // namespace varnel
