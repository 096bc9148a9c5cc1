// File codes from clients: whatever the bytes, a code resolves to nothing or
// to a path directly inside a source's recording folder or directly below
// the archive folder, never elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/sources/FlowrecPool.h"
#include "server/storage/FileCode.h"

namespace {

struct Sources {
  Sources() {
    for (const char* name : {"Cam1", "cam2", "A b"}) {
      varnel::Flowrec& e = pool[pool.AllocFlowrec()];
      e.registryWrite = [](const std::string&, const std::string&, const std::string&) {};
      e.SourceName(name);
      e.PrepareEngine();  // busy, so the next source gets an element of its own
      e.DBPath(std::string("/rec/") + name + "/");
    }
  }
  varnel::FlowrecPool pool;
  std::string archPath = "/arch/";
  varnel::FileCodeResolver resolver{pool, archPath};
};

// path is prefix followed by one plain name, or by a plain name, "/" and a plain name.
bool inside(const std::string& path, const std::string& prefix, bool oneFolderBelow) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest(path);
  rest.remove_prefix(prefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return varnel::IsPlainName(rest);
  return oneFolderBelow && varnel::IsPlainName(rest.substr(0, slash)) && varnel::IsPlainName(rest.substr(slash + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sources s;
  const std::string code(reinterpret_cast<const char*>(data), size);
  const std::string path = s.resolver.ResolveFileCode(code);
  if (path.empty()) return 0;
  const bool ok = inside(path, "/arch/", true) || inside(path, "/rec/Cam1/", false) ||
                  inside(path, "/rec/cam2/", false) || inside(path, "/rec/A b/", false);
  if (!ok) std::abort();
  return 0;
}
