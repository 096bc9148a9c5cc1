// Client message handling of one connection: bytes arrive in pieces on a
// connection that starts accepted or logged in with some rights, and go
// through framing, dispatch and the handlers' refusals. Replies go nowhere
// (no socket is connected); nothing may crash, hang or read out of bounds.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/RegUtils.h"
#include "components/fileutils/FileUtils.h"
#include "components/serverlogger/ServerLogger.h"
#include "server/clients/ClientConnections.h"
#include "server/clients/ClientRequests.h"
#include "server/clients/CorpData.h"
#include "server/clients/LiveFrames.h"
#include "server/clients/Sessions.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"
#include "textfilter/VarnelTextFilter.h"

namespace {

struct Server {
  Server()
      : reg("/nonexistent/varnel-fuzz.hive"),
        process{logger, textFilter, reg},
        connections(process),
        corp(process, connections, files, "/nonexistent"),
        sessions(process, connections, corp),
        live(process, connections, pool, corp) {
    varnel::RegisterClientRequests(connections, sessions, live, corp);
    corp.LoadCorpData();  // no file: the fallback user, which nobody can log in to
  }

  varnel::ServerLogger logger;  // no file: lines go nowhere
  varnel::VarnelTextFilter textFilter;
  varnel::RegUtils reg;
  varnel::ServerProcess process;
  varnel::FileUtils files;
  varnel::FlowrecPool pool;
  varnel::ClientConnections connections;
  varnel::CorpData corp;
  varnel::Sessions sessions;
  varnel::LiveFrames live;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "clientmessages_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static Server server;
  if (size < 2) return 0;
  // First byte: how the connection starts and how the bytes are cut.
  const uint8_t mode = data[0];
  const size_t piece = 1 + data[1] * 7;
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  varnel::ClientConnection& c = server.connections.record(0);
  c = varnel::ClientConnection{};
  c.SessionState = (mode & 1) ? varnel::SESSION_LOGGED_IN : varnel::SESSION_CONNECTED;
  c.Rights = (mode & 2) ? 4095 : 0;
  c.UserIndex = (mode & 1) ? 1 : -1;
  c.UserName = "varnel";
  while (!bytes.empty()) {
    const size_t n = std::min(piece, bytes.size());
    server.connections.InjectBytes(0, bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  server.connections.CloseConnection(0);
  return 0;
}
