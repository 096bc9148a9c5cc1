#pragma once

// The corporate configuration: recording servers, their sources, the views
// that clients show (each a layout of monitors showing sources) and the users
// with their password hashes, rights and enabled views.
//
// Records refer to each other by number: record n of a list is element n - 1
// of its vector, and 0 means "none". A parsed configuration may hold numbers
// that name no record and cycles of parent links; every query here ends and
// stays inside the lists whatever the numbers are.

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

struct CorpServer {
  std::string Name;
  std::string Address;
  int32_t Port = 0;
  friend bool operator==(const CorpServer&, const CorpServer&) = default;
};

struct CorpSource {
  std::string Name;
  int16_t SrcID = 0;        // the source's number on its server
  int16_t ServerIndex = 0;  // number of the CorpServer that records it
  friend bool operator==(const CorpSource&, const CorpSource&) = default;
};

struct CorpMonitor {
  std::string Name;
  int16_t SourceIndex = 0;  // number of the CorpSource shown
  int16_t PlayerID = 0;
  bool AdditionalData = false;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const CorpMonitor&, const CorpMonitor&) = default;
};

// View types: 0 "Default", 1 "Image + Event", 2 "Image", 3 "Image + Event + Event".
struct CorpView {
  std::string Name;
  int16_t ViewType = 0;
  int16_t ParentIndex = 0;  // number of the parent view, 0 = top level
  std::vector<CorpMonitor> Monitors;
  friend bool operator==(const CorpView&, const CorpView&) = default;
};

struct CorpUser {
  std::string Name;
  std::string PasswordHash;    // HashPassword of the password, never the password
  int32_t Rights = 0;          // bit set, see common/Rights.h
  std::vector<int16_t> Views;  // numbers of the views the user may use, as stored
  friend bool operator==(const CorpUser&, const CorpUser&) = default;
};

class CorpConfig {
 public:
  std::vector<CorpServer> CorpServers;
  std::vector<CorpSource> CorpSources;
  std::vector<CorpView> CorpViews;
  std::vector<CorpUser> CorpUsers;

  // Empties all four lists.
  void InitCorpConfig();

  // True when user n exists and the view number stands in its enabled views.
  bool IsViewEnabledForUser(int16_t user, int16_t view) const;

  // The nearest ancestor of the view (starting at its parent) that the user
  // has enabled, as its position among the user's enabled views in ascending
  // view number; 0 when there is none, when the walk reaches a parent that
  // names no view, or when the parent links run in a cycle.
  int16_t MapViewParentForUser(int16_t user, int16_t view) const;

  // Record n (from 1), or nullptr when n names no record.
  const CorpServer* server(int n) const { return at(CorpServers, n); }
  const CorpSource* source(int n) const { return at(CorpSources, n); }
  const CorpView* view(int n) const { return at(CorpViews, n); }
  const CorpUser* user(int n) const { return at(CorpUsers, n); }

  friend bool operator==(const CorpConfig&, const CorpConfig&) = default;

 private:
  template <typename T>
  static const T* at(const std::vector<T>& list, int n) {
    return n >= 1 && static_cast<std::size_t>(n) <= list.size() ? &list[static_cast<std::size_t>(n) - 1] : nullptr;
  }
};

// Which views one user has enabled and every view's mapped parent, worked
// out together in time linear in the number of views, so a user's variant
// costs no more than the whole model however the parent links run.
class CorpUserViewMap {
 public:
  CorpUserViewMap(const CorpConfig& config, int16_t user);
  bool enabled(int view) const;
  // As CorpConfig::MapViewParentForUser.
  int16_t mapParent(int16_t view) const;

 private:
  std::vector<bool> enabled_;          // by view number, 0..view count
  std::vector<int16_t> mappedParent_;  // by view number, 0..view count
};

}  // namespace varnel
