#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace varnel {

// One server per program folder: an exclusive lock on a file in the folder,
// held for the life of the object, and a local socket beside it through
// which a newcomer asks the holder to raise its main window.
class SingleInstance {
 public:
  explicit SingleInstance(std::string folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class LockResult { kLocked, kHeldByOther, kFailed };
  // Takes the lock. Once held, the local socket listens and onActivate runs
  // for every request. kFailed (the lock file cannot be opened) sets errorText.
  LockResult tryLock(std::string& errorText);
  bool held() const { return m_fd >= 0; }

  // Asks the holder to raise its main window; true when it answered.
  bool ActivatePrevInstance() const;

  std::function<void()> onActivate;

 private:
  std::string socketPath() const;

  std::string m_folder;
  int m_fd = -1;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace varnel
