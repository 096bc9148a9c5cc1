#pragma once

#include <cstdint>
#include <string>

#include "server/sources/SourceConfig.h"

namespace varnel {

// What the controls of the source window's pages "General", "Database" and
// "Text filter / Motion detector" hold for one source: texts as the window
// has them (UTF-8), check boxes, and list positions. Fields bear the names
// of the record's fields.
struct SourceFields {
  // General
  std::string Name;          // Text1
  std::string Address;       // Text2
  std::string Port;          // Text3
  std::string Url;           // Text4
  std::string ViewInterval;  // Text6
  bool Streaming = false;    // Check3
  // Database
  bool DoSave = false;             // Check1
  std::string DBPath;              // Text8
  std::string SaveInterval;        // Text7
  std::string FileLimitValue;      // Text15
  int FileLimitType = 0;           // Combo2: 0 "MB", 1 "Hours"
  std::string PreAllocationBlock;  // Text16
  // Text filter / Motion detector
  bool DoMD = false;       // Check2
  int MDType = 0;          // Combo3: 0 "Absolute", 1 "Relative"
  int MDCompression = 0;   // Combo4: 0 "x1", 1 "x4", 2 "x16", 3 "x64"
  bool MDFullArea = true;  // Option1 "Full area" (else Option2 "Custom area")
  std::string MDLeft;      // Text11
  std::string MDTop;       // Text12
  std::string MDWidth;     // Text13
  std::string MDHeight;    // Text14
  std::string MDTrigger;   // Text10
  std::string MDNoise;     // Text9
  int TextFilterID = 0;    // Combo5: position of the text filter

  friend bool operator==(const SourceFields&, const SourceFields&) = default;
};

// Fills the fields from a record. A TextFilterID outside 1..filterCount
// becomes 1 in the record first; an empty DBPath shows defaultPath.
SourceFields ShowSourceFields(SourceRecord& r, int16_t filterCount, const std::string& defaultPath);

// Stores every field but the name into the record, numbers by the window's
// ranges and fallbacks. Nothing is stored, and the answer says why, when a
// text holds a character outside the code page.
std::string StoreSourceFields(const SourceFields& f, SourceRecord& r);

// A record with the settings of a new source.
SourceRecord NewSourceRecord(const std::string& name, int16_t srcID);

}  // namespace varnel
