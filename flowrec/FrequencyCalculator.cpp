/*
 * Measures a rate over a sliding span that drops its older 100 ticks at a time, so once the first
 * window has filled a reading rests on 100 to 199 ticks.
 */
#include "flowrec/FrequencyCalculator.h"

namespace varnel {

FrequencyCalculator::FrequencyCalculator(std::shared_ptr<const platform::Clock> clock) : clock_(std::move(clock)) {
  Reset();
}

void FrequencyCalculator::Reset() {
  m_tickCount = 0;
  m_windowTickCount = 0;
  m_windowStart = m_nextWindowStart = secondsNow();
}

void FrequencyCalculator::Tick() {
  ++m_tickCount;
  if (++m_windowTickCount >= 100) ShiftFrequencyWindow();
}

void FrequencyCalculator::ShiftFrequencyWindow() {
  m_tickCount = m_windowTickCount;
  m_windowTickCount = 0;
  m_windowStart = m_nextWindowStart;
  m_nextWindowStart = secondsNow();
}

double FrequencyCalculator::getFrequency() const {
  const double elapsed = secondsNow() - m_windowStart;
  // Besides no time having passed, this catches a counter that restarted at midnight.
  if (elapsed <= 0) return 0.0;
  return m_tickCount / elapsed;
}

}  // namespace varnel
