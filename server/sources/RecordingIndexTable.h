#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "components/varneldb/VarnelDB.h"

namespace varnel {

class FlowrecPool;
struct ServerProcess;

// fSrcDB: the recording index objects. Entry 0 is never used; entries 1..n
// belong to the sources (entry k to Flowrec element k), file-track objects
// follow them. Entries may be empty when loading stopped early.
class RecordingIndexTable {
 public:
  RecordingIndexTable() : m_entries(1) {}

  int32_t upperBound() const { return static_cast<int32_t>(m_entries.size()) - 1; }
  // Null for an empty entry and outside 1..upperBound.
  std::shared_ptr<VarnelDB> entry(int32_t index) const;
  void set(int32_t index, std::shared_ptr<VarnelDB> db);
  // Playback's open files of every object count in this budget.
  void setDescriptorBudget(std::shared_ptr<DescriptorBudget> budget);

  // Entries 0..n, all empty.
  void reset(int32_t n) { m_entries.assign(static_cast<size_t>(n) + 1, nullptr); }
  // Drops every object from entry 1 up; the entries stay, empty.
  void dropAll();
  // The number of entries that belong to sources (the last LoadFlowrecs's n).
  int32_t sourceCount() const { return m_sourceCount; }
  void setSourceCount(int32_t n) { m_sourceCount = n; }

  // The lowest index from 1 up whose object answers GetNGNID == id; -1 when none.
  int32_t FindSrcDB(int16_t id) const;
  // The lowest index from 1 up whose object is free, else a new object at a
  // new top entry; the caller opens it.
  int32_t AllocSrcDB();

  // The once-a-second feed: every busy engine's current segment and open
  // frame go into its source's object.
  void UpdateDBID2Data(const FlowrecPool& engines, const ServerProcess& process);

 private:
  std::vector<std::shared_ptr<VarnelDB>> m_entries;
  int32_t m_sourceCount = 0;
  std::shared_ptr<DescriptorBudget> m_budget;
};

}  // namespace varnel
