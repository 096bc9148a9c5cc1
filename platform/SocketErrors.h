#pragma once

// The socket error numbers hosts see, from Qt's errors and the system's.

#include <QAbstractSocket>

#include "platform/TcpSocket.h"

namespace varnel::platform::detail {

SocketError errorFor(QAbstractSocket::SocketError error);
// A failed read of a connection read past the socket object, as the socket
// would have reported it.
QAbstractSocket::SocketError socketErrorOf(int error);
SocketError invalidState();
// A listener's failure from the system's error number.
SocketError errorForErrno(int error);

}  // namespace varnel::platform::detail
