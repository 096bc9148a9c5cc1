/*
 * Keeps the recording index objects in a vector whose slot 0 is a placeholder, so indexes and
 * loops start at 1. Lookups scan upward and skip empty entries, so the lowest match wins. The feed
 * joins the two sides by source id: it takes the id from a busy engine, finds the object with that
 * id, and copies the current segment and the unfinished frame into it.
 */
#include "server/sources/RecordingIndexTable.h"

#include "common/PackedDateTime.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"

namespace varnel {

// The range test runs on the signed index, before the cast, so 0 and negative values give null
// instead of wrapping to a huge subscript.
std::shared_ptr<VarnelDB> RecordingIndexTable::entry(int32_t index) const {
  if (index < 1 || index > upperBound()) return nullptr;
  return m_entries[static_cast<size_t>(index)];
}

void RecordingIndexTable::set(int32_t index, std::shared_ptr<VarnelDB> db) {
  // Covers objects placed after setDescriptorBudget ran; those already in the table got the budget
  // there.
  if (db && m_budget) db->setDescriptorBudget(m_budget);
  // Unlike entry(), a bad index throws std::out_of_range here, because at() checks it.
  m_entries.at(static_cast<size_t>(index)) = std::move(db);
}

void RecordingIndexTable::setDescriptorBudget(std::shared_ptr<DescriptorBudget> budget) {
  m_budget = std::move(budget);
  for (const auto& db : m_entries) {
    if (db) db->setDescriptorBudget(m_budget);
  }
}

void RecordingIndexTable::dropAll() {
  for (size_t k = 1; k < m_entries.size(); ++k) m_entries[k].reset();
}

int32_t RecordingIndexTable::FindSrcDB(int16_t id) const {
  for (int32_t k = 1; k <= upperBound(); ++k) {
    const auto& db = m_entries[static_cast<size_t>(k)];
    if (db && db->GetNGNID() == id) return k;
  }
  return -1;
}

int32_t RecordingIndexTable::AllocSrcDB() {
  for (int32_t k = 1; k <= upperBound(); ++k) {
    const auto& db = m_entries[static_cast<size_t>(k)];
    if (db && db->IsFree()) return k;
  }
  m_entries.push_back(std::make_shared<VarnelDB>());
  if (m_budget) m_entries.back()->setDescriptorBudget(m_budget);
  // After the push the upper bound is the index of the new object.
  return upperBound();
}

void RecordingIndexTable::UpdateDBID2Data(const FlowrecPool& engines, const ServerProcess& process) {
  process.WriteLog(2, "UpdateDBID2Data");
  // File tracks and idle sources too: recordings changed by hand are read again.
  for (size_t k = 1; k < m_entries.size(); ++k) {
    if (m_entries[k] && !m_entries[k]->IsFree()) m_entries[k]->RefreshChangedFiles();
  }
  for (int32_t i = 1; i <= engines.upperBound(); ++i) {
    const Flowrec& own = engines[i];
    if (own.IsFree()) continue;
    const int16_t id = own.GetSrcID();
    if (id <= 0) continue;
    const int32_t k = FindSrcDB(id);
    if (k <= 0) continue;
    // The object found is read from the engine at its own index. A source
    // id that matches a file-track object above the sources names no
    // engine: such an entry is never fed, whatever engines exist there.
    const Flowrec* engine = k <= m_sourceCount ? engines.element(k) : nullptr;
    if (engine == nullptr) continue;
    int32_t startDate = 0, startTime = 0, startFrame = 0, endDate = 0, endTime = 0, endFrame = 0, fileSize = 0;
    std::string fileName;
    engine->GetCurrentID2Data(startDate, startTime, startFrame, endDate, endTime, endFrame, fileName, fileSize);
    // Whole megabytes, rounded down: 5000000 bytes give 4, and anything below 1048576 gives 0.
    const int32_t sizeMB = fileSize / 1048576;
    // A start date of 0 means there is no segment yet. Leaving here also skips the frame step
    // below, so a frame already held stays.
    if (startDate <= 0) continue;
    VarnelDB& db = *m_entries[static_cast<size_t>(k)];
    const std::string text =
        db.UpdateSegmentInfo(id, startDate, startTime, startFrame, endDate, endTime, endFrame, fileName, sizeMB);
    if (!text.empty()) process.WriteLog(2, "ID2InfoUpdate=" + text);
    uint8_t dataType = 0;
    std::string data;
    double frameDate = 0, frameTime = 0;
    if (engine->GetPartialFrame(dataType, data, frameDate, frameTime)) {
      db.SetBufferedFrame(std::move(data), dataType, DateToYMD(frameDate), SecondsToHMSms(frameTime));
    } else {
      // Without an open frame the one from an earlier pass is dropped, so readers don't get it as
      // current.
      db.ClearBufferedFrame();
    }
  }
}

}  // namespace varnel
