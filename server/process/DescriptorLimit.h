#pragma once

#include <cstdint>

namespace varnel {

// The process's soft limit of open descriptors (RLIMIT_NOFILE); a very
// large, unlimited or unknown one reads as INT64_MAX.
int64_t descriptorLimit();

// Raises the soft descriptor limit to the hard one (a service manager
// often starts a program with a soft limit far below what it may use);
// answers the soft limit in force afterwards.
int64_t raiseDescriptorLimit();

}  // namespace varnel
