#pragma once

// Decodes the MCUs of one scan into component planes: full blocks through the
// inverse DCT (scale 1) or one DC sample per block (scale 8).

#include <array>
#include <cstdint>

#include "jpeg/BitReader.h"
#include "jpeg/Idct.h"
#include "jpeg/JaydecTables.h"
#include "jpeg/StreamHeader.h"

namespace varnel::jaydec {

// Where a scan component's samples go. A null plane decodes the component's
// blocks without writing them. stride is the distance between plane rows.
struct ComponentTarget {
  std::uint8_t* plane = nullptr;
  std::int32_t stride = 0;
  bool transform = true;  // scale 1: run the inverse DCT (else decode only)
};

class ScanDecoder {
 public:
  ScanDecoder(const ScanHeader& scan, const CodingTables& tables, std::int32_t restartInterval,
              const OutputTables& output, IdctFunction idct = bestIdct());

  // Every MCU; data running out is not reported (the rest decodes from zero
  // bits). Answers 0.
  int decodeFull(BitReader& reader, const std::array<ComponentTarget, 3>& targets);

  // What one sample of decodeDcOnly stands for.
  enum class DcSample {
    Coded,  // the block's DC value as coded, level-shifted
    Mean,   // the block's mean: its dequantised DC / 8, rounded, level-shifted
  };

  // One sample per block; answers 223 at the first MCU during which the data
  // ran out (that MCU is still written). Samples go through the output
  // range table (index = value & 1023).
  int decodeDcOnly(BitReader& reader, const std::array<ComponentTarget, 3>& targets, DcSample sample = DcSample::Coded);

 private:
  struct Component {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const std::int32_t* quant;
    int h;
    int v;
  };

  // One block of an MCU, with where its samples go.
  struct Step {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const std::int32_t* quant;
    std::uint8_t* plane;  // a sink for a component without a plane
    std::int32_t stride;
    std::ptrdiff_t rowStep;  // between MCU rows
    std::ptrdiff_t colStep;  // between MCUs of a row
    std::ptrdiff_t offset;   // of the block inside the MCU
    std::size_t component;
    bool transform;  // scale 1: the component is shown
  };
  // At most 4 x 4 blocks of each component.
  using McuSteps = std::array<Step, 48>;

  // The blocks of one MCU as one flat list, so that the walks over them take
  // no data-independent branches beyond their own ends; blockSide is 8 at
  // scale 1 and 1 at scale 8. Answers the number of blocks.
  std::size_t planMcu(const std::array<ComponentTarget, 3>& targets, int blockSide, McuSteps& steps,
                      std::uint8_t* sink) const;

  // Runs mcu(row, col, predictions) for every MCU, row by row, handling the
  // restart intervals; stops early when mcu answers false.
  template <typename McuFunction>
  inline __attribute__((always_inline)) void forEachMcu(BitReader& br, McuFunction&& mcu) const {
    std::array<std::int32_t, 3> pred{};
    std::int64_t n = 0;
    for (int row = 0; row < scan_.mcuRows; ++row) {
      for (int col = 0; col < scan_.mcusPerRow; ++col, ++n) {
        if (restartInterval_ > 0 && n > 0 && n % restartInterval_ == 0) {
          br.restart();
          pred.fill(0);
        }
        if (!mcu(row, col, pred)) return;
      }
    }
  }

  // The decoding loops, compiled once for any x86-64 CPU (or other target)
  // and once more for CPUs with BMI2 and AVX2 (variable shifts without the
  // count register, wider stores), chosen at run time.
  int decodeFullBody(BitReader& reader, const std::array<ComponentTarget, 3>& targets);
  int decodeFullFast(BitReader& reader, const std::array<ComponentTarget, 3>& targets);
  template <DcSample kSample>
  int decodeDcSamples(BitReader& reader, const std::array<ComponentTarget, 3>& targets);
  int decodeDcOnlyFast(BitReader& reader, const std::array<ComponentTarget, 3>& targets, DcSample sample);

  const ScanHeader& scan_;
  std::array<Component, 3> components_{};
  std::int32_t restartInterval_;
  const OutputTables& output_;
  IdctFunction idct_;
};

}  // namespace varnel::jaydec
