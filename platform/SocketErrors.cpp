/*
 * Turns Qt socket errors and errno values into a number paired with an English text. An errno
 * value has two routes: socketErrorOf makes it a Qt error that errorFor can translate, while
 * errorForErrno builds the pair directly. On both routes a value without a case of its own ends as
 * kConnectionAborted.
 */
#include "platform/SocketErrors.h"

#include <cerrno>
#include <cstring>

namespace varnel::platform::detail {
namespace se = socket_errors;

SocketError errorFor(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return {se::kConnectionRefused, "Connection is forcefully rejected"};
    case QAbstractSocket::RemoteHostClosedError:
      return {se::kConnectionReset, "Connection is reset by remote side"};
    case QAbstractSocket::HostNotFoundError:
      return {se::kHostNotFound, "Authoritative answer: Host not found"};
    case QAbstractSocket::SocketAccessError:
      return {se::kAccessDenied, "Permission denied"};
    case QAbstractSocket::SocketResourceError:
      return {se::kNoResources, "No buffer space is available"};
    case QAbstractSocket::SocketTimeoutError:
      return {se::kTimedOut, "Connection timed out"};
    case QAbstractSocket::NetworkError:
      return {se::kNetworkUnreachable, "Network is unreachable"};
    case QAbstractSocket::AddressInUseError:
      return {se::kAddressInUse, "Address in use"};
    case QAbstractSocket::SocketAddressNotAvailableError:
      return {se::kAddressNotAvailable, "Address is not available from the local machine"};
    // Also takes the UnknownSocketError that socketErrorOf gives for an unlisted errno.
    default:
      return {se::kConnectionAborted, "Connection is aborted due to timeout or other failure"};
  }
}

// For example, EPIPE becomes RemoteHostClosedError, which errorFor then reports as
// kConnectionReset, the same as ECONNRESET.
QAbstractSocket::SocketError socketErrorOf(int error) {
  switch (error) {
    case ECONNRESET:
    case EPIPE:
      return QAbstractSocket::RemoteHostClosedError;
    case ETIMEDOUT:
      return QAbstractSocket::SocketTimeoutError;
    // These three merge here, so after errorFor a single unreachable host also reads as
    // kNetworkUnreachable.
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return QAbstractSocket::NetworkError;
    default:
      return QAbstractSocket::UnknownSocketError;
  }
}

SocketError invalidState() {
  return {se::kInvalidState, "Wrong protocol or connection state for the requested transaction or request"};
}

SocketError errorForErrno(int error) {
  switch (error) {
    case EADDRINUSE:
      return {se::kAddressInUse, "Address in use"};
    case EADDRNOTAVAIL:
      return {se::kAddressNotAvailable, "Address is not available from the local machine"};
    case EACCES:
    case EPERM:
      return {se::kAccessDenied, "Permission denied"};
    // EMFILE is the limit of the process, ENFILE that of the whole system; errorFor has no case
    // that yields this number.
    case EMFILE:
    case ENFILE:
      return {se::kTooManyOpenFiles, "Too many open files"};
    case ENOBUFS:
    case ENOMEM:
      return {se::kNoResources, "No buffer space is available"};
    default:
      // The one text taken from the system, so its wording can vary by platform while the number
      // stays fixed.
      return {se::kConnectionAborted, std::strerror(error)};
  }
}

}  // namespace varnel::platform::detail
