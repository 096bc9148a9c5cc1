#pragma once

#include <cstdint>
#include <memory>

#include "components/bvgraphics/BvMask.h"

namespace varnel {

// The motion detection area (a 100 x 100 mask, one cell per percent of the
// image's width and height) with the noise and trigger levels.
class MDAreaSettings {
 public:
  // Noise 5, trigger 1, no optimisation, every cell of the area set.
  MDAreaSettings();

  // An independent copy: the mask is cloned.
  MDAreaSettings copy() const;
  // The mask object itself, not a copy.
  const std::shared_ptr<BvMask>& getAreaMask() const { return m_areaMask; }
  void setAreaMask(std::shared_ptr<BvMask> mask) { m_areaMask = std::move(mask); }

  uint8_t Noise() const { return m_noise; }
  uint8_t trigger() const { return m_trigger; }
  bool triggerOptimization() const { return m_triggerOptimization; }
  void setNoise(uint8_t value) { m_noise = value; }
  void setTrigger(uint8_t value) { m_trigger = value; }
  void setTriggerOptimization(bool value) { m_triggerOptimization = value; }

 private:
  uint8_t m_noise = 5;
  uint8_t m_trigger = 1;
  bool m_triggerOptimization = false;
  std::shared_ptr<BvMask> m_areaMask;
};

}  // namespace varnel
