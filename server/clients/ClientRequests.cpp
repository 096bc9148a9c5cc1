/*
 * Binds six request codes to the session, live frame and corporate data objects, so
 * ClientConnections can pass each parsed message to the right one. The handlers hold references to
 * these objects, so sessions, live and corpData must outlive every dispatch through connections.
 */
#include "server/clients/ClientRequests.h"

#include "server/clients/ClientConnections.h"
#include "server/clients/CorpData.h"
#include "server/clients/LiveFrames.h"
#include "server/clients/Sessions.h"

namespace varnel {

void RegisterClientRequests(ClientConnections& connections, Sessions& sessions, LiveFrames& live, CorpData& corpData) {
  // Only the connection index is passed on; what the message holds beyond its code is ignored.
  connections.setRequestHandler("0010", [&sessions](int16_t i, ParamMessage&) { sessions.ProcessSessionRequest(i); });
  connections.setRequestHandler("0012",
                                [&sessions](int16_t i, ParamMessage& m) { sessions.ProcessLoginRequest(i, m); });
  connections.setRequestHandler("0001", [&live](int16_t i, ParamMessage&) { live.ProcessFlowrecInfoRequest(i); });
  connections.setRequestHandler("0003", [&live](int16_t i, ParamMessage& m) { live.ProcessDataRequest(i, m); });
  connections.setRequestHandler("0032",
                                [&corpData](int16_t i, ParamMessage& m) { corpData.ProcessSetCorpDataRequest(i, m); });
  connections.setRequestHandler("0034",
                                [&corpData](int16_t i, ParamMessage& m) { corpData.ProcessGetCorpDataRequest(i, m); });
}

}  // namespace varnel
