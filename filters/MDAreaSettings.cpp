/*
 * Fills the mask of new settings and gives each copy its own.
 */
#include "filters/MDAreaSettings.h"

namespace varnel {

MDAreaSettings::MDAreaSettings() : m_areaMask(std::make_shared<BvMask>(100, 100)) { m_areaMask->setAll(); }

MDAreaSettings MDAreaSettings::copy() const {
  MDAreaSettings other(*this);
  // The copy constructor shares the mask pointer, so it is replaced here; a null mask becomes a
  // default-constructed one.
  other.m_areaMask = m_areaMask ? std::make_shared<BvMask>(m_areaMask->clone()) : std::make_shared<BvMask>();
  return other;
}

}  // namespace varnel
