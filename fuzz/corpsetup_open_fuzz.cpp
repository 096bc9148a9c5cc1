// Opening a configuration file in the configuration tool: whatever the
// bytes, the file opens or is refused, and the model that results (also the
// part read before a fault) keeps the editing rules inside the lists: the
// view tree is a forest, parent chains end, deletions renumber within range.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "common/CorpConfig.h"
#include "setup/ConfigFile.h"
#include "setup/CorpModelRules.h"

namespace {

using namespace varnel;
using namespace varnel::corpsetup;

void require(bool condition) {
  if (!condition) std::abort();
}

bool inViews(const CorpConfig& c, int v) { return v >= 1 && static_cast<std::size_t>(v) <= c.CorpViews.size(); }

void checkTree(const CorpConfig& c) {
  const std::vector<int16_t> parents = ViewTreeParents(c);
  require(parents.size() == c.CorpViews.size() + 1);
  for (std::size_t v = 1; v < parents.size(); ++v) {
    // Every node reaches the top within as many steps as there are nodes.
    int p = parents[v];
    std::size_t steps = 0;
    while (p != 0) {
      require(inViews(c, p) && ++steps <= c.CorpViews.size());
      p = parents[static_cast<std::size_t>(p)];
    }
  }
}

// The file each input is written to, removed when the run ends.
struct InputFile {
  std::string path = "/tmp/corpsetup-open-fuzz-" + std::to_string(::getpid()) + ".vgf";
  ~InputFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InputFile file;
  const std::string& path = file.path;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  CorpConfig config;
  const FileResult opened = OpenConfigFile(config, path);
  require(opened.outcome == FileOutcome::Done || opened.outcome == FileOutcome::WrongFormat);

  checkTree(config);
  const auto views = static_cast<int16_t>(std::min<std::size_t>(config.CorpViews.size(), 16));
  for (int16_t v = -1; v <= views + 1; ++v) {
    ViewChainContains(config, v, 1);
    ViewChainContains(config, v, static_cast<int16_t>(config.CorpViews.size()));
  }
  // Deletions work on copies, a few of each kind, so the large models that
  // a few count bytes announce stay quick.
  for (int16_t v = 1; v <= std::min<int16_t>(views, 4); ++v) {
    CorpConfig copy = config;
    const int16_t parent = copy.CorpViews[static_cast<std::size_t>(v) - 1].ParentIndex;
    if (DeleteView(copy, v)) {
      require(copy.CorpViews.size() + 1 == config.CorpViews.size());
      // The children of a view whose parent was itself or named no view go to the top.
      if (parent == v || !inViews(config, parent)) {
        for (std::size_t i = 0; i < config.CorpViews.size(); ++i) {
          if (i + 1 != static_cast<std::size_t>(v) && config.CorpViews[i].ParentIndex == v) {
            require(copy.CorpViews[i < static_cast<std::size_t>(v) ? i : i - 1].ParentIndex == 0);
          }
        }
      }
      checkTree(copy);
    }
    SetViewType(copy, v, static_cast<int16_t>(v % 5));
  }
  for (int16_t s = 1; s <= static_cast<int16_t>(std::min<std::size_t>(config.CorpSources.size(), 3)); ++s) {
    CorpConfig copy = config;
    DeleteSource(copy, s);
  }
  for (int16_t s = 1; s <= static_cast<int16_t>(std::min<std::size_t>(config.CorpServers.size(), 3)); ++s) {
    CorpConfig copy = config;
    DeleteServer(copy, s);
  }
  return 0;
}
