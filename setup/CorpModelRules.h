#pragma once

// The rules that keep the records of the corporate configuration pointing at
// each other while the editor changes it: the parent test that keeps views
// free of cycles, the monitors a view type brings, and deletion of servers,
// sources and views with their reference checks and renumbering.
//
// Numbers are record numbers from 1 (record n is element n - 1 of its
// vector). A configuration read from a file or a server may hold numbers
// that name no record and parent links that loop; every rule here ends and
// stays inside the lists whatever the numbers are.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/CorpConfig.h"

namespace varnel::corpsetup {

// Record n (from 1) of a list, or null when n names no record.
template <typename T>
T* RecordAt(std::vector<T>& list, int number) {
  return number >= 1 && static_cast<std::size_t>(number) <= list.size() ? &list[static_cast<std::size_t>(number) - 1]
                                                                        : nullptr;
}

// True when target is the view itself or one of its ancestors. A chain that
// loops or leaves the list without meeting the target answers false.
bool ViewChainContains(const CorpConfig& config, int16_t view, int16_t target);

bool ServerHasSources(const CorpConfig& config, int16_t server);
bool SourceHasMonitors(const CorpConfig& config, int16_t source);
bool ViewHasUsers(const CorpConfig& config, int16_t view);

// Sets the type and sizes the monitor list to it (type 0: none; 1: two;
// 2: one; 3: three), naming the monitors "Monitor n" with PlayerID 1 and
// keeping the other fields of monitors that stay. Nothing happens for a view
// that does not exist, a type outside 0..3 or the type the view already has.
void SetViewType(CorpConfig& config, int16_t view, int16_t type);

// Each answers true when it deleted the record and renumbered the references
// past it; false, with the model untouched, when something still refers to
// the record or the number names none.
bool DeleteServer(CorpConfig& config, int16_t server);
bool DeleteSource(CorpConfig& config, int16_t source);
// The view's children move to its parent. A parent that is the view itself
// or names no view counts as none, and a child never becomes its own parent:
// such children become top level.
bool DeleteView(CorpConfig& config, int16_t view);

void CopyServerRecord(const CorpServer& from, CorpServer& to);
void CopySourceRecord(const CorpSource& from, CorpSource& to);
void CopyViewRecord(const CorpView& from, CorpView& to);

// For showing the views as a forest: the parent under which a view's node
// sits, or 0 for a top-level node. A view whose parent names no view, or
// that lies on a loop of parent links, is top level; every other view sits
// under its parent. Linear in the number of views. Element 0 is unused.
std::vector<int16_t> ViewTreeParents(const CorpConfig& config);

}  // namespace varnel::corpsetup
