#pragma once

#include <string>

namespace varnel::platform {

// The folder of the running executable, without a trailing "/"; "/" when it
// cannot be read.
std::string executableFolder();

// The program's folder: where logs, scripts, the corporate data and the
// default data folders live. VARNEL_HOME when set and not empty, else the
// folder of the executable. No trailing "/".
std::string programFolder();

}  // namespace varnel::platform
