#pragma once

// A recording server's corporate data side on loopback, for the transfer
// tests: session ("0010" -> "0011"), login ("0012" -> "0013", the proof
// being the digest of the key followed by the stored hash), then "0034" ->
// "0035" with the configuration bytes, or "0032" -> "0033" after the new
// bytes parsed. Refusals close the connection as the server does. Faults on
// demand: close at once, never answer, answer garbage, announce a configuration
// beyond the message limit, or close at the request.

#include <string>
#include <vector>

#include "common/CorpConfig.h"
#include "common/CorpConfigFormat.h"
#include "common/Rights.h"
#include "common/SecureHash.h"
#include "components/parammessage/ParamMessage.h"
#include "platform/TcpSocket.h"

namespace varnel::corpsetup::test {

class StandInServer {
 public:
  enum class Mode { Normal, CloseAtOnce, Stall, Garbage, Oversized, CloseOnRequest };

  StandInServer() {
    listener_.onConnectionRequest = [this](int32_t id) {
      connection_.Close();
      buffer_.clear();
      state_ = 10;
      connection_.Accept(id);
      ++connections;
      if (mode == Mode::CloseAtOnce) connection_.Close();
    };
    connection_.onDataArrival = [this](int64_t) { onData(); };
    listening = listener_.Listen(0, "127.0.0.1");
  }

  uint16_t port() const { return listener_.LocalPort(); }

  Mode mode = Mode::Normal;
  CorpConfig users;                // whose users may log in
  std::string corpData;            // what "0034" answers
  std::vector<std::string> codes;  // every request code received, in order
  int connections = 0;
  bool listening = false;

 private:
  void onData() {
    buffer_ += connection_.GetData();
    for (;;) {
      ParamMessage m;
      std::string rest;
      const int16_t r = m.Parse(buffer_, rest);
      if (r == ParamMessage::kIncomplete) return;
      if (r != ParamMessage::kParsed) {
        connection_.Close();
        return;
      }
      buffer_ = rest;
      handle(m);
      if (connection_.State() != platform::SocketState::Connected) return;
    }
  }

  void reply(ParamMessage& m) { connection_.SendData(m.Serialize(0, -1)); }

  void handle(ParamMessage& m) {
    const std::string code = m.GetField(1, "-");
    codes.push_back(code);
    if (mode == Mode::Stall) return;
    ParamMessage r;
    if (code == "0010" && state_ == 10) {
      if (mode == Mode::Garbage) {
        connection_.SendData("HTTP/1.0 400 Bad Request\r\n\r\n");
        return;
      }
      key_ = std::string(
          "\x07k\x00\xff"
          "9a\x80z",
          8);
      state_ = 11;
      r.SetField(1, "0011");
      r.SetField(2, key_);
      r.SetField(18, std::string(8, '\0'));
      reply(r);
      return;
    }
    if (code == "0012" && state_ == 11) {
      const std::string name = m.GetField(2, "");
      const std::string proof = m.GetField(3, "");
      r.SetField(1, "0013");
      for (const CorpUser& u : users.CorpUsers) {
        if (u.Name == name && proof == HashPassword(key_ + u.PasswordHash)) {
          state_ = 100;
          rights_ = u.Rights;
          r.SetField(4, std::string(1, '\x01'));
          r.SetField(17, std::string(reinterpret_cast<const char*>(&u.Rights), 4));
          reply(r);
          return;
        }
      }
      r.SetField(4, std::string(1, '\x00'));
      r.SetField(17, std::string(4, '\0'));
      reply(r);
      connection_.Close();
      return;
    }
    if ((code == "0034" || code == "0032") && state_ == 100 && HasFlag(rights_, kRightCorporativeSetup) &&
        mode != Mode::CloseOnRequest) {
      if (code == "0034" && mode == Mode::Oversized) {
        std::string header = "VPM1";
        header += std::string("\x01\x00\x00\x04", 4);  // a body of 64 MiB and one byte announced
        connection_.SendData(header + std::string(4096, '\0'));
        return;
      }
      if (code == "0034") {
        r.SetField(1, "0035");
        r.SetField(20, corpData);
        reply(r);
        return;
      }
      CorpConfig parsed;
      const std::string bytes = m.GetField(20, "");
      if (ParseCorpConfig(parsed, bytes) == 0) {
        corpData = bytes;
        r.SetField(1, "0033");
        reply(r);
        return;
      }
    }
    // A request out of order, without the right, or with bytes that do not parse.
    connection_.Close();
  }

  platform::TcpSocket listener_;
  platform::TcpSocket connection_;
  std::string buffer_;
  std::string key_;
  int state_ = 0;
  int32_t rights_ = 0;
};

}  // namespace varnel::corpsetup::test
