#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"

namespace varnel::tools {

// A network camera on loopback for tests and manual runs. Answers every
// request either with one long multipart response (streaming) or with one
// image and a close (single image per request), and misbehaves on demand.
class FakeCamera {
 public:
  enum class LineBreak { kCrLf, kLf, kBare };  // kBare: no line break before a boundary
  enum class Misbehaviour {
    kNone,
    kStallAfterHeader,  // the response header, then silence
    kStallMidPart,      // half of the first part, then silence
    kCloseMidPart,      // half of the first part, then close
    kNoBoundary,        // a multipart header without a boundary parameter
    kGarbageBetweenParts,
    kSilent,           // accept, read, never answer
    kOversizedHeader,  // a header line of more than 10 MB before Content-Type
  };

  struct Part {
    std::string contentType;
    std::string body;
  };

  struct Options {
    bool streaming = true;
    std::string boundary = "myboundary";
    LineBreak lineBreak = LineBreak::kCrLf;
    // Parts served in order on every connection; with loop they start over.
    std::vector<Part> parts;
    bool loop = false;
    // 0: everything at once; else one part per interval.
    int partIntervalMs = 0;
    // 0: each part in one write; else writes of at most this many bytes.
    size_t chunkSize = 0;
    // Status line of the response, e.g. "401 Unauthorized".
    std::string status = "200 OK";
    // When both are not empty, requests without the matching Basic
    // authentication line get "401 Unauthorized".
    std::string user;
    std::string password;
    Misbehaviour misbehaviour = Misbehaviour::kNone;
    // After the parts (streaming, no loop): close the connection.
    bool closeAfterParts = false;
  };

  // The part interval follows clock's steady time (a test's clock moved by
  // hand paces the parts).
  explicit FakeCamera(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  // Listens on 127.0.0.1 (port 0 picks one).
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const;

  Options options;

  // Every request received, as raw text through its blank line.
  const std::vector<std::string>& requests() const { return requests_; }
  int connectionCount() const { return connectionCount_; }
  int openConnections() const;
  // Parts written whole so far, over all connections.
  int partsSent() const { return partsSent_; }
  // Closes every open connection from the camera's side.
  void dropConnections();

  // A JPEG-like body: SOI, size-4 pseudo-random bytes, EOI.
  static std::string makeImage(size_t size, uint32_t seed);
  // The response bytes of one part as this camera writes it.
  std::string partBytes(const Part& part) const;

 private:
  struct Connection;
  void onRequest(Connection& c);
  void sendNext(Connection& c);
  void write(Connection& c, const std::string& bytes);
  std::string lineBreak() const;

  std::shared_ptr<const platform::Clock> clock_;
  platform::TcpSocket listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::string> requests_;
  int connectionCount_ = 0;
  int partsSent_ = 0;
  size_t singleImages_ = 0;
};

}  // namespace varnel::tools
