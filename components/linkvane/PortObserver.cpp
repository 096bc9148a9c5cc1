/*
 * Passes a message's bytes to the handler as an uncopied view.
 */
#include "components/linkvane/PortObserver.h"

#include "components/linkvane/IPCMessage.h"

namespace varnel {

void PortObserver::onMessage(const IPCMessage& msg) {
  // Calling an empty std::function would throw.
  if (onData) onData(msg.getData());
}

}  // namespace varnel
