#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The text work shared by the cash-register text filters: stripping of
// receipt-printer commands, the registers' letter tables, line-end
// normalising, and the printer and terminal filters built from them. Texts are
// byte strings in Windows-1257.
namespace varnel::cashreg {

// A pair of equally long byte strings: byte i of source becomes byte i of
// target.
struct CharTable {
  std::string_view source;
  std::string_view target;
};

// The registers' Estonian and Latvian letters and their Windows-1257 bytes.
const CharTable& estonianTable();
const CharTable& latvianTable();

// Removes ESC and GS printer command sequences; everything else is kept.
std::string stripPrinterCommands(std::string_view text);
// Replaces every byte found in table.source by its partner in one pass, so a
// translated byte is never translated again. The length stays.
std::string translateChars(std::string_view text, const CharTable& table);
// CR LF, lone CR and lone LF all become CR LF; TAB and bytes of 32 and above
// stay; other control bytes are dropped.
std::string normalizeLineEnds(std::string_view text);
// Every occurrence of from, left to right without overlap, replaced by to;
// the replacement is not searched again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The text filters by id.
inline constexpr int16_t kFilterNone = 1;
inline constexpr int16_t kFilterPrinterTextEst = 2;
inline constexpr int16_t kFilterPrinterTextEstMarked = 3;
inline constexpr int16_t kFilterTerminalTextEst = 4;
inline constexpr int16_t kFilterPrinterTextLat = 5;
inline constexpr int16_t kFilterTransactionLog = 6;

std::string filterPrinterTextEst(std::string_view text);
std::string filterPrinterTextEstMarked(std::string_view text);
std::string filterTerminalTextEst(std::string_view text);
std::string filterPrinterTextLat(std::string_view text);

// Filters 2 to 5 by id; kFilterNone and any other id give the text unchanged.
// Filter 6 (the transaction log) takes a different form in each library that
// offers the filters, so each dispatches it itself.
std::string filterRegisterText(int16_t filterId, std::string_view text);

}  // namespace varnel::cashreg
