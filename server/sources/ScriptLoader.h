#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varnel {

class IPCScriptController;
struct ServerProcess;

// Reads the configured scripts (keys "Scripts\<id>" with Name and FileName),
// parses each file of the folder Scripts and adds the threads to the
// controller; stops at the first failure, which is logged and shown.
class ScriptLoader {
 public:
  ScriptLoader(const ServerProcess& process, std::string scriptsFolder)
      : m_process(process), m_scriptsFolder(std::move(scriptsFolder)) {}

  // The caption of the main window's label.
  std::function<void(const std::string&)> showLabel;

  void LoadScripts(IPCScriptController& controller);

  // Reads a script file named by a plain name of a regular file in folder,
  // no larger than the parser takes. 0 and the text, or an error number
  // with its text; nothing is read when the name or the file is refused.
  int32_t readScriptFile(const std::string& fileName, std::string& data, std::string& errorText) const;

 private:
  void fail(const std::string& text) const;

  const ServerProcess& m_process;
  std::string m_scriptsFolder;
};

}  // namespace varnel
