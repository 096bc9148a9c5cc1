/*
 * Creates the port and the result object once per filter and supplies the neutral answers that
 * derived filters override.
 */
#include "filters/IVarnelFrameFilter.h"

#include "components/linkvane/IPCPort.h"
#include "filters/VarnelFrameFilterResult.h"

namespace varnel {

IVarnelFrameFilter::IVarnelFrameFilter()
    : m_ipcPort(IPCPort::create()), m_result(std::make_shared<VarnelFrameFilterResult>()) {}

// The port is shared, so another holder may outlive the filter; closing it here does not wait for
// the last reference.
IVarnelFrameFilter::~IVarnelFrameFilter() { m_ipcPort->close(); }

bool IVarnelFrameFilter::loadSettings(const VarnelFrameFilterSettings&) { return false; }

std::shared_ptr<VarnelFrameFilterResult> IVarnelFrameFilter::processNewFrame(const std::shared_ptr<VarnelFrame>&) {
  return nullptr;
}

void IVarnelFrameFilter::onMessage(const IPCMessage&) {}

void IVarnelFrameFilter::Reset() {}

}  // namespace varnel
