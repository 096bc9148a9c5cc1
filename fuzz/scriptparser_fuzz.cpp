// Parses arbitrary bytes as a script text; every input must end in a result
// code without a crash, and a parsed thread's lookups must stay consistent.

#include "scripts/IPCScriptParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnel::IPCScriptParser parser;
  std::shared_ptr<varnel::IPCScriptThread> thread;
  std::string error = "untouched";
  const int32_t code = parser.parseScript(text, thread, error);
  if (code < 0 || code > varnel::IPCScriptParser::kErrorScriptTooLarge) {
    __builtin_trap();
  }
  if (code == 0 ? error != "untouched" : error.rfind("Error " + std::to_string(code) + " at line ", 0) != 0) {
    __builtin_trap();
  }
  if (thread) {
    for (std::size_t i = 0; i < thread->getVars().size(); ++i) {
      std::string name = thread->getVars()[i]->getName();
      if (thread->findVarByName(name) != static_cast<int32_t>(i)) {
        __builtin_trap();
      }
    }
    const auto& commands = thread->getCommands();
    if (thread->mainSubAddress() > static_cast<int32_t>(commands.size())) {
      __builtin_trap();
    }
  }
  return 0;
}
