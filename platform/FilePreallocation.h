#pragma once

#include <cstdint>
#include <string>

namespace varnel::platform {

enum class PreallocationStatus {
  Allocated,     // the file now has the size, its space reserved; it reads as zeros
  NotSupported,  // the file system refuses fast allocation; the file is left empty
  Failed,        // the file could not be created or the space is not there
};

struct PreallocationResult {
  PreallocationStatus status = PreallocationStatus::Failed;
  int error = 0;     // errno of the failing step, 0 when allocated
  std::string step;  // the failing system call ("open", "fallocate", ...)
};

// Creates or truncates the file and reserves `size` bytes for it without
// writing them. With NotSupported or Failed the caller takes the ordinary
// path and lets the file grow by its writes.
PreallocationResult preallocateFile(const std::string& path, int64_t size);

}  // namespace varnel::platform
