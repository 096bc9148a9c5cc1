/*
 * Holds the corporate configuration in force, both as a parsed model and as the bytes sent to
 * clients that ask for it. LoadCorpData fills it from the local file or a fallback account, and
 * may start a download that completes later through the connector's callbacks. Downloads and
 * client uploads are parsed aside and then go through replace, which swaps model and bytes
 * together and matches the logged-in connections to the new users. LoadCorpData has to run before
 * CheckCorpDataDownload, because it sets the mode and the connector's address.
 */
#include "server/clients/CorpData.h"

#include <filesystem>
#include <system_error>

#include "common/CorpConfigFormat.h"
#include "common/RegUtils.h"
#include "common/Rights.h"
#include "common/SecureHash.h"
#include "common/StringHelpers.h"
#include "components/fileutils/FileUtils.h"
#include "server/clients/ClientConnections.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"

namespace varnel {
namespace {

// Carries the whole serialized configuration, in the set request as well as in the reply to the
// get request.
constexpr int32_t FIELD_CORP_DATA = 20;

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

}  // namespace

CorpData::CorpData(const ServerProcess& process, ClientConnections& connections, const FileUtils& files,
                   std::string programFolder, std::shared_ptr<const platform::SteadyClock> steady)
    : VarnelClientConnector1(steady),
      m_process(process),
      m_connections(connections),
      m_files(files),
      m_folder(std::move(programFolder)),
      m_steady(std::move(steady)) {
  // Both callbacks capture this, so the object must stay at its address while the connector can
  // call them.
  VarnelClientConnector1.onTransferComplete = [this] { VarnelClientConnector1_TransferComplete(); };
  VarnelClientConnector1.onTransferError = [this](int32_t code, const std::string& message) {
    VarnelClientConnector1_TransferError(code, message);
  };
}

CorpData::~CorpData() = default;

std::string CorpData::filePath() const { return m_folder + "/" + kFileName; }

// Returns a position counted from 1, or -1 when no name matches exactly; among duplicates the
// first wins. The bound keeps the result within int16_t: the last index tried, 32766, gives 32767.
int16_t CorpData::FindUser(std::string_view name) const {
  for (size_t i = 0; i < m_model.CorpUsers.size() && i < 32767; ++i) {
    if (m_model.CorpUsers[i].Name == name) return static_cast<int16_t>(i + 1);
  }
  return -1;
}

int32_t CorpData::writeFile(const std::string& bytes, std::string& errorText) const {
  return m_files.WriteFile(filePath(), bytes, true, errorText);
}

// DomainFlag picks the source: 0 uses the local file or the fallback account, 1 uses the local
// file until a download replaces it, and 2 starts with an empty model and relies on the download
// alone.
void CorpData::LoadCorpData() {
  const RegUtils& reg = m_process.Registry;
  DomainFlag = static_cast<uint8_t>(StrToLongInRange(reg.Registry_Get(kRegistryRoot, "DomainFlag", "0"), 0, 2, 0));
  m_model.InitCorpConfig();
  CorpDataBytes.clear();
  if (DomainFlag == 0 || DomainFlag == 1) {
    std::string bytes;
    std::string errorText;
    std::error_code ec;
    // With the error_code overload a missing file throws nothing; bytes stays empty and the else
    // branch below takes over.
    const auto size = std::filesystem::file_size(filePath(), ec);
    // A file beyond the bound is not read at all: it is not a configuration.
    if (!ec && static_cast<int64_t>(size) <= kMaxFileBytes) m_files.ReadFile(filePath(), bytes, errorText);
    CorpConfig parsed;
    if (!bytes.empty() && ParseCorpConfig(parsed, bytes) == 0) {
      m_model = std::move(parsed);
      CorpDataBytes = std::move(bytes);
    } else {
      m_model.InitCorpConfig();
      // With DomainFlag 1 no fallback account is added, so without a usable file the user list
      // stays empty until a download succeeds.
      if (DomainFlag == 0) {
        // The fallback account; without FallbackPassword no proof matches
        // its empty hash, so nobody can log in to it.
        const std::string password = reg.Registry_Get(kRegistryRoot, "FallbackPassword", "");
        CorpUser user;
        user.Name = kFallbackUserName;
        user.Rights = kFallbackRights;
        user.PasswordHash = password.empty() ? std::string() : HashPassword(password);
        m_model.CorpUsers.push_back(std::move(user));
      }
      // Serialized from the model just built, so a get request returns what is in force even when
      // no file was read.
      CorpDataBytes = SerializeCorpConfig(m_model, 0).value_or(std::string());
    }
  }
  if (DomainFlag == 1 || DomainFlag == 2) {
    const std::string address = reg.Registry_Get(kRegistryRoot, "DSAddress", "");
    const int32_t port = StrToLongInRange(reg.Registry_Get(kRegistryRoot, "DSPort", "8765"), 1, 56635, 8765);
    const std::string user = reg.Registry_Get(kRegistryRoot, "DSUser", "");
    const std::string hash = HashPassword(reg.Registry_Get(kRegistryRoot, "DSPassword", ""));
    if (address.empty() || user.empty()) {
      m_process.WriteLog(10, "Invalid DomainServer address.");
      return;
    }
    m_process.WriteLog(3, "Downloading Corp Data");
    VarnelClientConnector1.SetConnection(address, port, user, hash);
    VarnelClientConnector1.StartTask(VarnelClientConnector::kTaskGetCorpData);
  }
}

// Starts a download only once the due time has passed and the connector is idle, so transfers
// never overlap. A failed transfer leaves NextCorpDownload unchanged, so a later call can retry
// without waiting another interval.
void CorpData::CheckCorpDataDownload() {
  if (DomainFlag == 0 || m_steady->nowMilliseconds() <= NextCorpDownload || !VarnelClientConnector1.IsIdle()) return;
  m_process.WriteLog(3, "Downloading Corp Data");
  VarnelClientConnector1.Disconnect();
  VarnelClientConnector1.StartTask(VarnelClientConnector::kTaskGetCorpData);
}

void CorpData::VarnelClientConnector1_TransferComplete() {
  m_process.WriteLog(3, "Corp Data Downloaded");
  // Copied out before Disconnect, so the bytes don't depend on what the connector keeps
  // afterwards.
  std::string bytes = VarnelClientConnector1.ReceivedData();
  VarnelClientConnector1.Disconnect();
  CorpConfig parsed;
  if (ParseCorpConfig(parsed, bytes) != 0) {
    m_process.WriteLog(10, "Invalid corp data received");
  } else {
    std::string errorText;
    const int32_t result = writeFile(bytes, errorText);
    // A failed write is only logged here: the downloaded configuration still takes effect in
    // memory, unlike in ProcessSetCorpDataRequest, which gives up.
    if (result != 0) {
      m_process.WriteLog(10, "Error writing to CorpData.vgf file: " + std::to_string(result) + " - " + errorText);
    }
    replace(std::move(parsed), std::move(bytes));
  }
  // Counted from completion, and set for invalid data too, so a bad configuration is not fetched
  // again before the interval ends.
  NextCorpDownload = m_steady->nowMilliseconds() + kDownloadIntervalMs;
}

void CorpData::VarnelClientConnector1_TransferError(int32_t code, const std::string& message) {
  m_process.WriteLog(10, "VarnelClientConnector error: " + std::to_string(code) + " - " + message);
  VarnelClientConnector1.Disconnect();
}

// The bytes must be those the model was parsed from, since clients are sent the bytes while logins
// and rights rest on the model. Connections are refreshed last because they are looked up in the
// new model.
void CorpData::replace(CorpConfig model, std::string bytes) {
  m_model = std::move(model);
  CorpDataBytes = std::move(bytes);
  refreshConnections();
}

// A user's position can shift between configurations, so each logged-in connection is matched
// again by name. If the first of three users is removed, the third gets UserIndex 2 instead of 3,
// along with the rights now configured.
void CorpData::refreshConnections() {
  for (int32_t i = 0; i <= m_connections.upperBound(); ++i) {
    ClientConnection& c = m_connections.record(i);
    if (c.SessionState != SESSION_LOGGED_IN) continue;
    const int16_t u = FindUser(c.UserName);
    const CorpUser* user = m_model.user(u);
    if (user == nullptr) {
      m_process.WriteLog(5, winsock(static_cast<int16_t>(i)) + " - user no longer configured.");
      m_connections.CloseConnection(i);
      continue;
    }
    c.UserIndex = u;
    c.Rights = user->Rights;
  }
}

void CorpData::ProcessGetCorpDataRequest(int16_t index, ParamMessage& message) {
  ClientConnection& c = m_connections.record(index);
  if (c.SessionState != SESSION_LOGGED_IN) {
    m_process.WriteLog(
        10, winsock(index) + " - ProcessGetCorpDataRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  // Rights are refreshed whenever the configuration is replaced, so a withdrawn right already
  // counts at the next request on an open connection.
  if (!HasFlag(c.Rights, kRightCorporativeSetup)) {
    m_process.WriteLog(10, winsock(index) + " - ProcessGetCorpDataRequest has no rights");
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(4, winsock(index) + " - ProcessGetCorpDataRequest.");
  // The request object is reused for the reply, so its fields are cleared first.
  message.Clear();
  message.SetField(FIELD_MESSAGE, "0035");
  message.SetField(FIELD_CORP_DATA, CorpDataBytes);
  m_connections.SendData(index, message.Serialize(0, -1), 0);
}

// Goes through parsing, writing, replying and replacing in that order; a failure in either of the
// first two closes the connection and leaves the model in memory as it was. With DomainFlag 1 or
// 2, the next valid download replaces what was set here.
void CorpData::ProcessSetCorpDataRequest(int16_t index, ParamMessage& message) {
  ClientConnection& c = m_connections.record(index);
  if (c.SessionState != SESSION_LOGGED_IN) {
    m_process.WriteLog(
        10, winsock(index) + " - ProcessSetCorpDataRequest at invalid state = " + std::to_string(c.SessionState));
    m_connections.CloseConnection(index);
    return;
  }
  if (!HasFlag(c.Rights, kRightCorporativeSetup)) {
    m_process.WriteLog(10, winsock(index) + " - ProcessSetCorpDataRequest has no rights");
    m_connections.CloseConnection(index);
    return;
  }
  m_process.WriteLog(4, winsock(index) + " - ProcessSetCorpDataRequest.");
  // Taken out before the message is cleared for the reply, because the same bytes are written to
  // disk and then kept in memory.
  std::string bytes = message.GetField(FIELD_CORP_DATA, "");
  // Parsed aside: the model in force changes only when everything succeeded.
  CorpConfig parsed;
  if (ParseCorpConfig(parsed, bytes) != 0) {
    m_process.WriteLog(10, "Invalid corp data received");
    m_connections.CloseConnection(index);
    return;
  }
  std::string errorText;
  const int32_t result = writeFile(bytes, errorText);
  if (result != 0) {
    m_process.WriteLog(10, "Error writing to CorpData.vgf file: " + std::to_string(result) + " - " + errorText);
    m_connections.CloseConnection(index);
    return;
  }
  message.Clear();
  message.SetField(FIELD_MESSAGE, "0033");
  m_connections.SendData(index, message.Serialize(0, -1), 0);
  // Comes after the reply because replace closes connections whose user is gone, and that may
  // include the one that sent this request.
  replace(std::move(parsed), std::move(bytes));
}

}  // namespace varnel
