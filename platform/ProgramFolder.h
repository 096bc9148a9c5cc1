#pragma once

#include <string>

namespace varnel::platform {

// The folder of the running executable, without a trailing "/"; "/" when it
// cannot be read.
std::string executableFolder();

// The file name of the running executable without its extension ("Srv" for
// "/opt/Srv.bin"); empty when it cannot be read. The kernel's record of the
// file that runs, not argv[0]: a copy answers its own name, a symlink the name
// of the file it points to, as executableFolder answers that file's folder.
std::string programName();

// The program's folder: where logs, scripts, the corporate data and the
// default data folders live. VARNEL_HOME when set and not empty, else the
// folder of the executable. No trailing "/".
std::string programFolder();

}  // namespace varnel::platform
