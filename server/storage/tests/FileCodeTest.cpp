// File codes: splitting, plain names and the one resolver.

#include "server/storage/FileCode.h"

#include <gtest/gtest.h>

#include "server/sources/FlowrecPool.h"

namespace varnel::testing {
namespace {

TEST(FileCodeTest, SplitsAtTheFirstTwoBackslashes) {
  struct Case {
    std::string code;
    bool ok;
    std::string root, folder, file;
  };
  // Everything after the second backslash belongs to the file, so ARC\a\b\c gives file b\c. With a
  // single backslash the root is filled although the split fails, so callers must check the answer
  // and not the root.
  const Case cases[] = {
      {"SRC\\Cam1\\260101120000", true, "SRC", "Cam1", "260101120000"},
      {"ARC\\\\x.bin", true, "ARC", "", "x.bin"},
      {"ARC\\a\\b\\c", true, "ARC", "a", "b\\c"},
      {"SRC\\Cam1", false, "SRC", "", ""},  // one backslash
      {"SRC\\a\\", false, "", "", ""},      // 6 characters
      {"SRCCam1name", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // New for each case, so that an expected empty part is not compared with what the case before
    // left.
    FileCodeParts p;
    EXPECT_EQ(SplitFilePath(c.code, p), c.ok) << c.code;
    EXPECT_EQ(p.root, c.root) << c.code;
    EXPECT_EQ(p.folder, c.folder) << c.code;
    EXPECT_EQ(p.file, c.file) << c.code;
  }
}

TEST(FileCodeTest, PlainNames) {
  for (const char* good : {"260101120000", "a.b", ".hidden", "Cam 1", "x..y"}) EXPECT_TRUE(IsPlainName(good)) << good;
  // Names made only of dots are refused, while x..y above passes. The length 3 keeps the null
  // character inside the string; without it the test would see just "a".
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("..."), std::string("a/b"), std::string("a\\b"),
        std::string("c:x"), std::string("a\tb"), std::string("a\0b", 3), std::string("\x7f")})
    EXPECT_FALSE(IsPlainName(bad)) << bad;
}

TEST(FileCodeTest, ResolvesIntoARecordingFolderOrDirectlyBelowTheArchive) {
  FlowrecPool engines;
  // Busy elements, so that each source gets one of its own.
  const auto add = [&](const std::string& name, const std::string& folder) {
    Flowrec& e = engines[engines.AllocFlowrec()];
    e.registryWrite = [](const std::string&, const std::string&, const std::string&) {};
    e.SourceName(name);
    e.PrepareEngine();
    e.DBPath(folder);
  };
  // The order matters: Cam2 is added second and its index 2 is checked below.
  add("Cam1", "/rec/cam1/");
  add("Cam2", "/rec/cam2");  // without its separator
  // This source exists under the name "..", so the empty path expected for SRC\..\260101120000
  // comes from refusing the name, not from a failed lookup.
  add("..", "/rec/dots/");
  std::string archPath = "/arch";
  const FileCodeResolver r(engines, archPath);
  struct Case {
    std::string code, path;
  };
  // An empty path means the code was refused. Roots match in any case, as src and aRc show.
  // SRC\Cam1\a\b splits into file a\b, which is then refused because a plain name has no
  // backslash.
  const Case cases[] = {
      {"SRC\\Cam1\\260101120000", "/rec/cam1/260101120000"},
      {"src\\Cam1\\260101120000", "/rec/cam1/260101120000"},
      {"SRC\\Cam2\\260101120000", "/rec/cam2/260101120000"},
      {"SRC\\cam1\\260101120000", ""},  // source names compare with case
      {"SRC\\Cam9\\260101120000", ""},
      {"SRC\\..\\260101120000", ""},
      {"SRC\\Cam1\\..", ""},
      {"SRC\\Cam1\\a\\b", ""},
      {"SRC\\Cam1\\a/b", ""},
      {"SRC\\Cam1\\", ""},
      {"ARC\\Cam1\\260101120000", "/arch/Cam1/260101120000"},
      {"aRc\\\\260101120000", "/arch/260101120000"},
      {"ARC\\..\\260101120000", ""},
      {"ARC\\a:b\\260101120000", ""},
      {"ARC\\Cam1\\...", ""},
      {"XYZ\\Cam1\\260101120000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(r.ResolveFileCode(c.code), c.path) << c.code;
  FileCodeParts parts;
  int16_t e = 0;
  EXPECT_EQ(r.ResolveFileCode("SRC\\Cam2\\x", parts, e), "/rec/cam2/x");
  EXPECT_EQ(e, 2);
  EXPECT_EQ(r.ResolveFileCode("ARC\\Cam2\\x", parts, e), "/arch/Cam2/x");
  // The call before left 2 in e, so -1 shows that an archive code overwrites it, even when its
  // folder is also a source's name.
  EXPECT_EQ(e, -1);
  // The setting is read at every use; a relative archive folder resolves nothing.
  archPath = "Archive/";
  EXPECT_EQ(r.ResolveFileCode("ARC\\Cam1\\260101120000"), "");
  EXPECT_EQ(r.archiveFolder(), "");
  archPath = "/srv/arch/";
  // The separator already at the end is not doubled, and an empty name answers the archive folder
  // itself.
  EXPECT_EQ(r.archiveSubfolder(""), "/srv/arch/");
  EXPECT_EQ(r.archiveSubfolder("Cam1"), "/srv/arch/Cam1/");
  EXPECT_EQ(r.archiveSubfolder(".."), "");
  EXPECT_EQ(r.FindFlowrecBySourceName("Cam2"), 2);
  EXPECT_EQ(r.FindFlowrecBySourceName("cam2"), -1);
}

}  // namespace
}  // namespace varnel::testing
