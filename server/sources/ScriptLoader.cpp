/*
 * Loads the configured scripts at startup. For each registry key it reads the named file into
 * memory under strict limits, parses the text into a thread, gives the thread its id and name, and
 * hands it to the controller. The first error is logged, shown on the label if one is set, and
 * ends the load, while threads added before it stay in the controller.
 */
#include "server/sources/ScriptLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "scripts/IPCScriptController.h"
#include "scripts/IPCScriptParser.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"

namespace varnel {

namespace {

// Accepts a single path component of at most 255 bytes. Slashes and the two dot names are refused,
// so joining the name to the scripts folder can't lead out of it. The unsigned cast matters: with
// a signed char, bytes from 0x80 up would be negative and fail the control-character test.
bool isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

int32_t ScriptLoader::readScriptFile(const std::string& fileName, std::string& data, std::string& errorText) const {
  data.clear();
  if (!isPlainName(fileName)) {
    errorText = "Not a plain file name: '" + fileName.substr(0, 256) + "'";
    return EINVAL;
  }
  // Opened without following a link and checked on the open file, so what
  // is checked is what is read.
  const std::string path = m_scriptsFolder + "/" + fileName;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type is checked
  // right after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // With O_NOFOLLOW a symbolic link as the last component fails with ELOOP, which is reported
    // like the other files that aren't regular.
    const int err = errno == ELOOP ? EINVAL : errno;
    errorText = err == EINVAL ? "Not a regular file: '" + fileName + "'" : std::strerror(err);
    return err;
  }
  // The lambda lets each early return pass through the single close below. Error numbers are
  // copied from errno first, since later calls may change it.
  const auto result = [&] {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      errorText = std::strerror(err);
      return err;
    }
    if (!S_ISREG(st.st_mode)) {
      errorText = "Not a regular file: '" + fileName + "'";
      return EINVAL;
    }
    if (static_cast<uint64_t>(st.st_size) > IPCScriptParser::kMaxScriptBytes) {
      errorText = "Script file too large: " + std::to_string(st.st_size) + " bytes";
      return EFBIG;
    }
    // One byte more than the bound tells a file that grew meanwhile.
    std::string bytes(IPCScriptParser::kMaxScriptBytes + 1, '\0');
    // A read may return fewer bytes than asked, so the loop goes on until end of file or a full
    // buffer, and retries when a signal interrupts it.
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        errorText = std::strerror(err);
        return err;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got > IPCScriptParser::kMaxScriptBytes) {
      errorText = "Script file too large";
      return EFBIG;
    }
    bytes.resize(got);
    // The caller's string is filled only on success; after an error it stays empty from the clear
    // at the top.
    data = std::move(bytes);
    return 0;
  }();
  ::close(fd);
  return result;
}

void ScriptLoader::fail(const std::string& text) const {
  m_process.WriteLog(10, text);
  if (showLabel) showLabel(text);
}

void ScriptLoader::LoadScripts(IPCScriptController& controller) {
  const std::string scriptsKey = std::string(kRegistryRoot) + "Scripts\\";
  std::vector<std::string> names;
  m_process.Registry.RegEnumerateKey(scriptsKey, names);
  IPCScriptParser parser;
  // Names count from 1; element 0 is not a key.
  for (size_t n = 1; n < names.size(); ++n) {
    const std::string key = scriptsKey + names[n];
    // The fallback -1 lies outside the accepted 0..1000000, so the sign alone tells a bad key
    // name.
    const int32_t id = StrToLongInRange(names[n], 0, 1000000, -1);
    if (id < 0) {
      fail("Scripts configuration error. Invalid script id: " + std::to_string(id));
      return;
    }
    const std::string scriptName = m_process.Registry.Registry_Get(key, "Name", "");
    const std::string fileName = m_process.Registry.Registry_Get(key, "FileName", "");
    std::string text, errorText;
    const int32_t readCode = readScriptFile(fileName, text, errorText);
    if (readCode != 0) {
      fail("Scripts configuration error. Error reading script file. " + std::to_string(readCode) + " - " + errorText);
      return;
    }
    std::shared_ptr<IPCScriptThread> thread;
    std::string parseError;
    const int32_t parseCode = parser.parseScript(text, thread, parseError);
    if (parseCode != 0 || !thread) {
      fail("Scripts configuration error. Error parsing script file. " + std::to_string(parseCode) + " - " + parseError);
      return;
    }
    thread->setId(id);
    thread->setName(scriptName);
    if (!controller.addThread(thread)) {
      fail("Scripts configuration error. Failed to add new script thread. Script id = " + std::to_string(id));
      return;
    }
  }
}

}  // namespace varnel
