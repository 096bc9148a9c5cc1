/*
 * Translates a source record into the texts, check boxes and list positions of the source window,
 * and back. Record texts are Windows-1257 bytes and field texts are UTF-8; numbers are written as
 * decimal text and read back with a range and a fallback. Storing converts and checks the texts
 * before its first write, so a refusal leaves the record as it was.
 */
#include "server/windows/SourceFields.h"

#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"

namespace varnel {

namespace {

using platform::CodePage1257;

std::string shown(const std::string& bytes) { return CodePage1257::toUtf8(bytes); }

// The text in the code page; false when a character has no byte there.
bool toCodePage(const std::string& utf8, std::string& out) {
  // The round trip finds the characters the code page lacks: they do not come back as they were.
  // An "õ" survives it, a Cyrillic letter does not.
  out = CodePage1257::fromUtf8(utf8);
  return CodePage1257::toUtf8(out) == utf8;
}

// The inverse of the shift in StoreSourceFields: 1, 2, 4 and 8 are positions 0 to 3. Other values
// show position 3 too, so storing such a record again writes 8.
int compressionPosition(uint8_t c) {
  switch (c) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

SourceFields ShowSourceFields(SourceRecord& r, int16_t filterCount, const std::string& defaultPath) {
  SourceFields f;
  f.Name = shown(r.Name);
  f.Address = shown(r.Address);
  f.Port = std::to_string(r.Port);
  f.Url = shown(r.Url);
  f.ViewInterval = std::to_string(r.ViewInterval);
  f.Streaming = r.Streaming;
  f.DoSave = r.DoSave;
  // defaultPath is not converted, so it must be UTF-8 already. Once shown it counts as typed text,
  // and storing the fields writes it into the record.
  f.DBPath = r.DBPath.empty() ? defaultPath : shown(r.DBPath);
  f.SaveInterval = std::to_string(r.SaveInterval);
  f.FileLimitValue = std::to_string(r.FileLimitValue);
  f.FileLimitType = r.FileLimitType == 1 ? 1 : 0;
  f.PreAllocationBlock = std::to_string(r.PreAllocationBlock);
  f.DoMD = r.DoMD;
  f.MDType = r.MDType == 1 ? 1 : 0;
  f.MDCompression = compressionPosition(r.MDCompression);
  f.MDFullArea = r.MDFullArea;
  f.MDLeft = std::to_string(r.MDLeft);
  f.MDTop = std::to_string(r.MDTop);
  f.MDWidth = std::to_string(r.MDWidth);
  f.MDHeight = std::to_string(r.MDHeight);
  f.MDTrigger = std::to_string(r.MDTrigger);
  f.MDNoise = std::to_string(r.MDNoise);
  // With three filters, an ID of 5 becomes 1 and shows position 0. The record itself changes, even
  // if the fields are not stored afterwards.
  if (r.TextFilterID < 1 || r.TextFilterID > filterCount) r.TextFilterID = 1;
  f.TextFilterID = r.TextFilterID - 1;
  return f;
}

std::string StoreSourceFields(const SourceFields& f, SourceRecord& r) {
  std::string address, url, path;
  if (!toCodePage(f.Address, address)) return "The address can only hold characters of the Windows-1257 code page.";
  if (!toCodePage(f.Url, url)) return "The URL can only hold characters of the Windows-1257 code page.";
  if (!toCodePage(f.DBPath, path)) return "The path can only hold characters of the Windows-1257 code page.";
  const auto num = [](const std::string& text, int32_t lo, int32_t hi, int32_t fallback) {
    return StrToLongInRange(text, lo, hi, fallback);
  };
  r.Address = address;
  r.Port = num(f.Port, 0, 65535, 80);
  r.Url = url;
  r.ViewInterval = num(f.ViewInterval, 10, 60000, 250);
  r.Streaming = f.Streaming;
  r.DoSave = f.DoSave;
  r.DBPath = path;
  r.SaveInterval = num(f.SaveInterval, 10, 60000, 500);
  // A widened range must still fit its cast: 1999 and 999 fit int16_t, and the upper limit of 100
  // below fits uint8_t.
  r.FileLimitValue = static_cast<int16_t>(num(f.FileLimitValue, 1, 1999, 600));
  r.FileLimitType = static_cast<uint8_t>(f.FileLimitType == 1 ? 1 : 0);
  r.PreAllocationBlock = static_cast<int16_t>(num(f.PreAllocationBlock, 0, 999, 1));
  r.DoMD = f.DoMD;
  r.MDType = static_cast<uint8_t>(f.MDType == 1 ? 1 : 0);
  // Position 2 stores 1 << 2 = 4, which compressionPosition turns back into 2. No selection, -1,
  // counts as position 3 and stores 8.
  r.MDCompression = static_cast<uint8_t>(1 << (f.MDCompression >= 0 && f.MDCompression <= 3 ? f.MDCompression : 3));
  r.MDFullArea = f.MDFullArea;
  r.MDLeft = static_cast<uint8_t>(num(f.MDLeft, 0, 100, 0));
  r.MDTop = static_cast<uint8_t>(num(f.MDTop, 0, 100, 0));
  r.MDWidth = static_cast<uint8_t>(num(f.MDWidth, 0, 100, 100));
  r.MDHeight = static_cast<uint8_t>(num(f.MDHeight, 0, 100, 100));
  r.MDTrigger = static_cast<uint8_t>(num(f.MDTrigger, 1, 100, 1));
  r.MDNoise = static_cast<uint8_t>(num(f.MDNoise, 0, 100, 5));
  // No selection takes the first filter. The upper end is not checked here; ShowSourceFields
  // resets an ID beyond the filter count.
  r.TextFilterID = static_cast<int16_t>(f.TextFilterID >= 0 ? f.TextFilterID + 1 : 1);
  return {};
}

// These starting values are separate from the fallbacks in StoreSourceFields: PreAllocationBlock
// starts at 600 but falls back to 1, MDNoise starts at 1 but falls back to 5.
SourceRecord NewSourceRecord(const std::string& name, int16_t srcID) {
  SourceRecord r;
  r.Name = name;
  r.Address = "127.0.0.1";
  r.Port = 80;
  r.Url = "axis-cgi/mjpg/video.cgi?compression=25&resolution=640x480&fps=1 HTTP/1.0";
  r.ViewInterval = 250;
  r.Streaming = true;
  r.DoSave = false;
  // Left empty so that ShowSourceFields offers the default path.
  r.DBPath = "";
  r.SaveInterval = 500;
  r.FileLimitValue = 600;
  r.FileLimitType = 0;
  r.PreAllocationBlock = 600;
  r.DoMD = true;
  r.MDType = 1;
  // Position 3 of the list, "x64".
  r.MDCompression = 8;
  r.MDFullArea = true;
  r.MDLeft = 0;
  r.MDTop = 0;
  r.MDWidth = 100;
  r.MDHeight = 100;
  r.MDTrigger = 1;
  r.MDNoise = 1;
  // Not a valid ID, as those start at 1; the first ShowSourceFields turns it into 1.
  r.TextFilterID = 0;
  r.SrcID = srcID;
  return r;
}

}  // namespace varnel
