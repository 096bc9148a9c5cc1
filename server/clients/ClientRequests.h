#pragma once

namespace varnel {

class ClientConnections;
class CorpData;
class LiveFrames;
class Sessions;

// Hands each client request code to its handler.
void RegisterClientRequests(ClientConnections& connections, Sessions& sessions, LiveFrames& live, CorpData& corpData);

}  // namespace varnel
