/*
 * Reads and raises the process's soft RLIMIT_NOFILE through getrlimit and setrlimit, passing the
 * result through one conversion to a signed count.
 */
#include "server/process/DescriptorLimit.h"

#include <sys/resource.h>

#include <cstdint>

namespace varnel {
namespace {

int64_t asLimit(rlim_t value) {
  if (value == RLIM_INFINITY || value > static_cast<rlim_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(value);
}

}  // namespace

int64_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return INT64_MAX;
  return asLimit(limit.rlim_cur);
}

int64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return INT64_MAX;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The raised value is taken over only when setrlimit succeeds, so a refusal still answers the
    // old soft limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return asLimit(limit.rlim_cur);
}

}  // namespace varnel
