/*
 * Lists the recordings of running sources and of the archive for logged-in clients, and archives
 * or deletes one recording on request. A recording is a group of files sharing a base name;
 * listings find it by its segments file and take its times from that file's first and last
 * records. Listing runs the event loop between recordings, so the connection may be gone before
 * the reply is ready, and its Generation is noted beforehand to detect that. Archiving and
 * deleting check the source's index before touching a file and remove the index entry only after
 * the files are dealt with.
 */
#include "server/clients/RecordingFileRequests.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/ByteStrings.h"
#include "common/Rights.h"
#include "components/fileutils/FileUtils.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/recordformat/SegmentRecord.h"
#include "components/varneldb/VarnelDB.h"
#include "platform/CodePage1257.h"
#include "platform/EventLoop.h"
#include "server/clients/ClientConnections.h"
#include "server/process/ServerProcess.h"
#include "server/sources/FlowrecPool.h"
#include "server/sources/RecordingIndexTable.h"
#include "server/storage/FileCode.h"
#include "server/storage/StorageCleanup.h"
#include "server/storage/StorageFiles.h"

namespace varnel {

namespace {

constexpr int32_t FIELD_TEXT = 2;
constexpr int32_t FIELD_FUNCTION = 4;
constexpr int32_t FIELD_COUNT = 5;
constexpr int32_t FIELD_LIST_BASE = 100;
constexpr int64_t kSegmentRecordSize = SegmentRecord::kSize;
using Names = RecordingFileNames;
// The order in which a recording's files are moved.
constexpr std::string_view kExtensions[] = {Names::kIndex, Names::kSegments, Names::kData};

std::string winsock(int16_t index) { return "WinSock(" + std::to_string(index) + ")"; }

// A field that is not exactly one byte matches no code, so odd input takes each handler's
// fallback: the working file is left out of a listing, or the function is answered as invalid.
bool isByte(std::string_view value, uint8_t code) {
  return value.size() == 1 && static_cast<uint8_t>(value[0]) == code;
}

}  // namespace

// Five numbers of four bytes each, then the name without a length, so the name runs to the end of
// the field.
std::string FileRecord(const RecordingFileInfo& info) {
  std::string record;
  record.reserve(20 + info.Name.size());
  record += LongToChars(info.BinLength);
  record += LongToChars(info.StartDate);
  record += LongToChars(info.StartTime);
  record += LongToChars(info.EndDate);
  record += LongToChars(info.EndTime);
  record += info.Name;
  return record;
}

// The handlers capture this, so the object must stay alive as long as the connections can call
// them.
void RecordingFileRequests::RegisterRequests() {
  m_connections.setRequestHandler("0015", [this](int16_t i, ParamMessage& m) { ProcessEngineFilesRequest(i, m); });
  m_connections.setRequestHandler("0017", [this](int16_t i, ParamMessage&) { ProcessArchieveStructureRequest(i); });
  m_connections.setRequestHandler("0019", [this](int16_t i, ParamMessage& m) { ProcessArchieveFilesRequest(i, m); });
  m_connections.setRequestHandler("0021", [this](int16_t i, ParamMessage& m) { ProcessFileFunctionRequest(i, m); });
}

// False means the connection has already been closed, so the caller must return without sending a
// reply.
bool RecordingFileRequests::loggedIn(int16_t index, const char* handler) {
  const ClientConnection& c = m_connections.record(index);
  if (c.SessionState >= SESSION_LOGGED_IN) {
    m_process.WriteLog(4, winsock(index) + " - " + handler + ".");
    return true;
  }
  m_process.WriteLog(10, winsock(index) + " - " + handler + " at invalid state = " + std::to_string(c.SessionState));
  m_connections.CloseConnection(index);
  return false;
}

// The index alone is not enough after events have run, since its slot may by then belong to
// another client; the generation tells the two apart.
bool RecordingFileRequests::stillOpen(int16_t index, uint32_t generation) const {
  if (!m_connections.valid(index)) return false;
  const ClientConnection& c = m_connections.record(index);
  return c.Generation == generation && c.SessionState >= SESSION_LOGGED_IN;
}

// True means the recording may be listed, not that its times were found; only a failed read
// answers false.
bool RecordingFileRequests::readTimes(const std::string& id2, RecordingFileInfo& info) {
  const int64_t length = m_files->fileLength(id2);
  // An empty file, or one ending in a partial record, leaves the times in info untouched, and the
  // recording is still listed.
  if (length < kSegmentRecordSize || length % kSegmentRecordSize != 0) return true;
  std::string first, last, errorText;
  int32_t error = m_files->readPart(id2, 0, kSegmentRecordSize, first, errorText);
  // With a single record the offset is 0, so start and end are taken from the same record.
  if (error == 0) error = m_files->readPart(id2, length - kSegmentRecordSize, kSegmentRecordSize, last, errorText);
  // The file may have shrunk since its length was taken; a short read counts as an error, so
  // fromBytes gets whole records only.
  if (error == 0 && (first.size() != kSegmentRecordSize || last.size() != kSegmentRecordSize)) {
    error = EIO;
    errorText = "The file ended early";
  }
  if (error != 0) {
    m_process.WriteLog(10, "Error: " + std::to_string(error) + " - " + errorText + ", at GetDirFileInfo.");
    return false;
  }
  const SegmentRecord start = SegmentRecord::fromBytes(first);
  const SegmentRecord end = SegmentRecord::fromBytes(last);
  info.StartTime = start.startTime;
  info.StartDate = start.startDate;
  info.EndTime = end.endTime;
  info.EndDate = end.endDate;
  return true;
}

// The folder must end in a slash, because names are appended to it directly. False is answered
// only when keepGoing stops the listing, and the list is then incomplete.
bool RecordingFileRequests::GetDirFileInfo(const std::string& folder, std::vector<RecordingFileInfo>& list,
                                           const std::function<bool()>& keepGoing) {
  list.clear();
  for (const std::string& name : m_fileUtils.ListFiles(folder + "*" + std::string(Names::kSegments))) {
    if (list.size() >= kMaxListed) break;
    // Removed meanwhile (by housekeeping or another client): passed over.
    if (name.size() <= Names::kSegments.size() || !m_files->exists(folder + name)) continue;
    RecordingFileInfo info;
    // The length check above leaves at least one character before the extension, so Name is not
    // empty.
    info.Name = name.substr(0, name.size() - Names::kSegments.size());
    const std::string base = folder + info.Name;
    const int64_t bin = m_files->fileLength(Names::path(base, Names::kData));
    // The reply has 32 bits for the length: a data file of 3 GB is reported as 2147483647 instead
    // of wrapping to a negative number.
    info.BinLength = static_cast<int32_t>(std::min<int64_t>(bin, INT32_MAX));
    // One recording that cannot be read is left out, not the whole listing.
    if (readTimes(folder + name, info)) list.push_back(std::move(info));
    // Lets other work run between recordings, so a large folder does not hold up the server. The
    // requesting connection may close during this call, which is why keepGoing is asked right
    // after it.
    platform::DoEvents();
    if (keepGoing && !keepGoing()) return false;
  }
  return true;
}

void RecordingFileRequests::ProcessEngineFilesRequest(int16_t index, ParamMessage& message) {
  if (!loggedIn(index, "ProcessEngineFilesRequest")) return;
  const bool include = isByte(message.FieldView(FIELD_FUNCTION), 1);
  const int16_t id = CharsToInteger(message.FieldView(FIELD_NGN_ID));
  // A released element keeps its last id: only a running source answers.
  int16_t e = -1;
  for (int32_t i = 1; i <= m_engines.upperBound() && e < 1; ++i) {
    if (!m_engines[i].IsFree() && m_engines[i].GetSrcID() == id) e = static_cast<int16_t>(i);
  }
  if (e < 1) {
    m_process.WriteLog(10, winsock(index) + " - Invalid NGNID:" + std::to_string(id));
    m_connections.CloseConnection(index);
    return;
  }
  std::string folder = m_engines[e].DBPath();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const uint32_t generation = m_connections.record(index).Generation;
  std::vector<RecordingFileInfo> list;
  // A source without a recording folder skips the listing and is answered with a count of 0. If
  // the connection has gone, no reply is made, as the index may no longer be this client's.
  if (!folder.empty() && !GetDirFileInfo(folder, list, [&] { return stillOpen(index, generation); })) return;
  // The same message carries the reply; what the request asked for has been read out of it by now.
  message.Clear();
  message.SetField(FIELD_MESSAGE, "0016");
  message.SetField(FIELD_TEXT, m_engines[e].SourceName());
  // Asked after the listing, not before, since the source may have gone on to a new file while
  // events ran.
  const std::string working = m_engines[e].FileName();
  int16_t n = 0;
  for (const RecordingFileInfo& info : list) {
    // Skipped recordings do not advance n, so the list fields stay without gaps and n matches
    // their number.
    if (!include && platform::CodePage1257::equalIgnoringCase(info.Name, working)) continue;
    message.SetField(FIELD_LIST_BASE + n, FileRecord(info));
    ++n;
  }
  message.SetField(FIELD_NGN_ID, IntegerToChars(n));
  m_connections.SendData(index, message.Serialize(0, -1), 0);
}

void RecordingFileRequests::ProcessArchieveStructureRequest(int16_t index) {
  if (!loggedIn(index, "ProcessArchieveStructureRequest")) return;
  ParamMessage reply;
  reply.SetField(FIELD_MESSAGE, "0018");
  int16_t n = 0;
  const std::string archive = m_codes.archiveFolder();
  // Without an archive folder the reply still goes out, with a count of 0.
  if (!archive.empty()) {
    for (const std::string& name : m_fileUtils.ListFolders(archive + "*")) {
      if (name.empty() || name.front() == '.') continue;
      if (static_cast<size_t>(n) >= kMaxListed) break;
      reply.SetField(FIELD_LIST_BASE + n, name);
      ++n;
    }
  }
  reply.SetField(FIELD_COUNT, IntegerToChars(n));
  m_connections.SendData(index, reply.Serialize(0, -1), 0);
}

void RecordingFileRequests::ProcessArchieveFilesRequest(int16_t index, ParamMessage& message) {
  if (!loggedIn(index, "ProcessArchieveFilesRequest")) return;
  // A copy, not a view, because the name is sent back in the reply after the message has been
  // cleared.
  const std::string folder = message.GetField(FIELD_TEXT, "");
  // Only the archive itself or a folder directly below it is ever listed.
  const std::string path = m_codes.archiveSubfolder(folder);
  const uint32_t generation = m_connections.record(index).Generation;
  std::vector<RecordingFileInfo> list;
  // A name that resolves to no archive folder is answered with an empty list; the connection stays
  // open.
  if (!path.empty() && !GetDirFileInfo(path, list, [&] { return stillOpen(index, generation); })) return;
  message.Clear();
  message.SetField(FIELD_MESSAGE, "0020");
  message.SetField(FIELD_TEXT, folder);
  message.SetField(FIELD_COUNT, IntegerToChars(static_cast<int16_t>(list.size())));
  for (size_t t = 0; t < list.size(); ++t)
    message.SetField(FIELD_LIST_BASE + static_cast<int32_t>(t), FileRecord(list[t]));
  m_connections.SendData(index, message.Serialize(0, -1), 0);
}

void RecordingFileRequests::ProcessFileFunctionRequest(int16_t index, ParamMessage& message) {
  if (!loggedIn(index, "ProcessFileFunctionRequest")) return;
  std::string text = "OK";
  uint8_t result = kOK;
  const std::string code = message.GetField(FIELD_TEXT, "");
  // This view points into the message, so it must not be used after the Clear below.
  const std::string_view function = message.FieldView(FIELD_FUNCTION);
  // The code is tested before function and rights, so an invalid one gets its own answer whatever
  // else is wrong. ArcDelFile resolves it again because it also needs the parts and the source
  // element.
  if (m_codes.ResolveFileCode(code).empty()) {
    result = kInvalidFileCode;
    text = "Invalid file code";
  } else if (isByte(function, 0) || isByte(function, 1)) {
    const bool remove = isByte(function, 1);
    // Deleting and archiving need different rights, and a client lacking the one it needs is
    // disconnected instead of answered.
    if (!HasFlag(m_connections.record(index).Rights, remove ? kRightCleanup : kRightArchive)) {
      m_process.WriteLog(
          10, winsock(index) + " - ProcessFileFunctionRequest has no " + (remove ? "cleanup" : "archieve") + " rights");
      m_connections.CloseConnection(index);
      return;
    }
    ArcDelFile(code, remove, text, result);
  } else {
    result = kInvalidFunction;
    text = "Invalid function code";
  }
  message.Clear();
  message.SetField(FIELD_MESSAGE, "0022");
  message.SetField(FIELD_TEXT, text);
  message.SetField(FIELD_FUNCTION, std::string(1, static_cast<char>(result)));
  m_connections.SendData(index, message.Serialize(0, -1), 0);
}

void RecordingFileRequests::fail(const std::string& description, std::string& text, uint8_t& result) const {
  text = description;
  result = kFailed;
}

// Everything that can refuse the request is checked before the first file is touched, except for
// the file operations themselves and the index removal. The answer starts as an invalid code, and
// each later exit replaces it with its own result.
void RecordingFileRequests::ArcDelFile(const std::string& code, bool remove, std::string& text, uint8_t& result) {
  result = kInvalidFileCode;
  text = "Invalid file code";
  FileCodeParts parts;
  int16_t e = -1;
  const std::string base = m_codes.ResolveFileCode(code, parts, e);
  if (base.empty()) return;
  // Logs the error and sets the answer; as it returns nothing, "return failed(...)" also leaves
  // the method in the same statement.
  const auto failed = [&](int32_t number, const std::string& description) {
    m_process.WriteLog(10, "ERROR: ArcDelFile error: Number=" + std::to_string(number) +
                               ", Description=" + ClientConnections::clientText(description));
    text = description;
    result = kFailed;
  };

  std::shared_ptr<VarnelDB> db;
  int32_t fileIndex = 0;
  // An element of 1 or more means the recording belongs to a source and must be in its index.
  // Otherwise db stays null, which below marks a recording that is already archived and can only
  // be deleted.
  if (e >= 1) {
    const Flowrec& engine = m_engines[e];
    const int32_t k = m_fSrcDB.FindSrcDB(engine.GetSrcID());
    if (k < 1 || !(db = m_fSrcDB.entry(k))) {
      result = kNoIndexObject;
      text = "Can not find cooresponding VarnelDB object.";
      return;
    }
    // Either test is enough to refuse, for deleting as well as archiving: files still in use must
    // not be moved or removed.
    if (platform::CodePage1257::equalIgnoringCase(parts.file, engine.FileName()) || m_cleanup.RecordingInUse(base)) {
      result = kWorkingFile;
      text = "Cannot archieve working file.";
      return;
    }
    // Valid indexes start at 1. Looking it up first means a recording unknown to the index is
    // refused with its files untouched.
    fileIndex = db->FindFileIndex(base);
    if (fileIndex < 1) {
      result = kNotInIndex;
      text = "Cannot find corresponding SrcDB file index.";
      return;
    }
  } else if (!remove) {
    return;  // an archived recording is not archived again
  }

  if (remove) {
    m_process.WriteLog(10, "User deleting: " + ClientConnections::clientText(base));
    // A deletion that stops at its first file leaves the recording whole.
    for (const std::string_view ext : Names::kDeleteOrder) {
      std::string errorText;
      const int32_t error = m_files->removeFile(Names::path(base, ext), errorText);
      // Already gone is what was asked for; anything else stops here and the
      // recording stays known, so a retry finds it.
      if (error != 0 && error != ENOENT) return failed(error, errorText);
    }
  } else {
    m_process.WriteLog(10, "User archieve: " + ClientConnections::clientText(base));
    // All files are looked for up front, so a missing one is noticed before any has been moved.
    for (const std::string_view ext : Names::kAll) {
      if (!m_files->exists(Names::path(base, ext))) {
        result = kNotFound;
        text = "File " + base + " not found.";
        return;
      }
    }
    const std::string folder = m_codes.archiveSubfolder(parts.folder);
    if (folder.empty()) return failed(ENOENT, "The archive folder is not an absolute path.");
    std::string errorText;
    if (const int32_t error = m_files->createFolder(folder, errorText)) return failed(error, errorText);
    const std::string target = folder + parts.file;
    // One existing target file is enough to refuse. A move could replace an archived recording of
    // the same name, and moveBack relies on the files it returns having come from here.
    for (const std::string_view ext : kExtensions) {
      if (m_files->exists(Names::path(target, ext)))
        return failed(EEXIST, std::string(std::strerror(EEXIST)) + ": " + Names::path(target, ext));
    }
    // Counts the finished moves in kExtensions order. If the third move fails it is 2, and
    // moveBack returns entry 1 and then entry 0.
    size_t moved = 0;
    // Back where they were: a recording is never split between the two.
    const auto moveBack = [&] {
      while (moved > 0) {
        --moved;
        std::string backText;
        const std::string_view back = kExtensions[moved];
        // A file that cannot be returned is logged and the loop goes on, so the others still get
        // back.
        if (m_files->moveFile(Names::path(target, back), Names::path(base, back), backText) != 0)
          m_process.WriteLog(10,
                             "ERROR: ArcDelFile could not move back " + Names::path(target, back) + ": " + backText);
      }
    };
    for (const std::string_view ext : kExtensions) {
      const int32_t error = m_files->moveFile(Names::path(base, ext), Names::path(target, ext), errorText);
      if (error != 0) {
        moveBack();
        return failed(error, errorText);
      }
      ++moved;
    }
    // The index entry goes last. If its removal is refused, the files return to the source's
    // folder, where the index still expects them.
    if (db && !db->RemoveFileIndex(fileIndex)) {
      moveBack();
      result = kIndexRefused;
      text = "Failed to remove file index from SrcDB object.";
      return;
    }
  }
  // Deleted files cannot be brought back, so here a refusal by the index can only be reported.
  if (remove && db && !db->RemoveFileIndex(fileIndex)) {
    result = kIndexRefused;
    text = "Failed to remove file index from SrcDB object.";
    return;
  }
  // An archived recording is listed by no source, but a file track may show it.
  if (!db) VarnelDB::ForgetEverywhere(base);
  result = kOK;
  text = "OK";
}

}  // namespace varnel
