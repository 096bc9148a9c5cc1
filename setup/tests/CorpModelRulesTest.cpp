/*
 * Checks the rules that keep the links between servers, sources, views, monitors and users right
 * when a record is deleted or a view's type changes. Links are 1-based list positions, with 0 for
 * none, so a deletion has to renumber the links past the gap. The tests build small models, apply
 * a rule and compare names, which show which records survived, with link numbers, which show where
 * they now point. Loops and numbers outside the list are fed in on purpose: the rules must still
 * end and give a defined result.
 */
#include "setup/CorpModelRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel::corpsetup {
namespace {

// Built by appending: gcc 12 warns falsely on "literal" + std::to_string.
std::string numbered(const char* prefix, std::size_t n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

// Views named "V1".."Vn" with the given parents.
CorpConfig withParents(const std::vector<int16_t>& parents) {
  CorpConfig c;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    CorpView v;
    v.Name = numbered("V", i + 1);
    // Taken unchecked, so the tables can set up loops, negative parents and parents beyond the
    // list.
    v.ParentIndex = parents[i];
    c.CorpViews.push_back(v);
  }
  return c;
}

// Entry i belongs to view i + 1, so after a deletion the positions are the new numbers.
std::vector<int16_t> parentsOf(const CorpConfig& c) {
  std::vector<int16_t> out;
  for (const CorpView& v : c.CorpViews) out.push_back(v.ParentIndex);
  return out;
}

// Names stay with their views while the numbers shift, so they tell which views are left and in
// what order.
std::vector<std::string> namesOf(const CorpConfig& c) {
  std::vector<std::string> out;
  for (const CorpView& v : c.CorpViews) out.push_back(v.Name);
  return out;
}

// The chain starts at the view itself and follows ParentIndex upwards until it meets the target,
// reaches a number that names no view, or has gone round a loop.
TEST(CorpModelRulesTest, ViewChainContains) {
  struct Case {
    std::vector<int16_t> parents;
    int16_t view, target;
    bool expected;
  };
  // With parents {2, 1, 1}, view 3 leads to 1 and then 2, so target 2 is found; view 1 leads to 2
  // and back to 1, so target 3 never turns up and the walk must stop by itself.
  const Case cases[] = {
      {{0, 1, 2, 0}, 1, 1, true},                                  // the view itself
      {{0, 1, 2, 0}, 3, 1, true},                                  // grandparent
      {{0, 1, 2, 0}, 3, 2, true},    {{0, 1, 2, 0}, 3, 4, false},  // another tree
      {{0, 1, 2, 0}, 1, 3, false},                                 // a descendant is no ancestor
      {{0, 1, 2, 0}, 0, 0, false},                                 // view 0 holds nothing
      {{0, 1, 2, 0}, 0, 1, false},   {{0, 1, 2, 0}, 5, 5, false},  // beyond the list
      {{0, 1, 2, 0}, -1, -1, false}, {{2, 1, 1}, 1, 3, false},     // a loop that never meets the target ends
      {{2, 1, 1}, 3, 2, true},       {{1}, 1, 1, true},            // its own parent
      {{1, 0}, 1, 2, false},         {{9, 0}, 1, 2, false},        // a parent beyond the list ends the chain
      {{-4, 0}, 1, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewChainContains(withParents(c.parents), c.view, c.target), c.expected)
        << "view " << c.view << " target " << c.target;
  }
}

// The scans compare stored numbers only and do not ask whether the number names a record: view 7
// counts as used although there are two views, and source 0 as soon as a monitor has none.
TEST(CorpModelRulesTest, ReferenceScans) {
  CorpConfig c;
  c.CorpServers.resize(3);
  c.CorpSources = {{"A", 0, 1}, {"B", 0, 3}};
  c.CorpViews = {{"V1", 0, 0, {}}, {"V2", 1, 0, {{"M", 0}, {"N", 2}}}};
  // View 1 is the second entry of the second user, so finding it takes a scan past an empty list
  // and past a first entry that differs.
  c.CorpUsers = {{"U", "", 0, {}}, {"W", "", 0, {7, 1}}};
  EXPECT_TRUE(ServerHasSources(c, 1));
  EXPECT_FALSE(ServerHasSources(c, 2));
  EXPECT_TRUE(ServerHasSources(c, 3));
  EXPECT_FALSE(SourceHasMonitors(c, 1));
  EXPECT_TRUE(SourceHasMonitors(c, 2));
  EXPECT_TRUE(SourceHasMonitors(c, 0));  // a monitor without a source
  EXPECT_TRUE(ViewHasUsers(c, 1));
  EXPECT_FALSE(ViewHasUsers(c, 2));
  EXPECT_TRUE(ViewHasUsers(c, 7));
}

// The type fixes the number of monitors: none for 0, two for 1, one for 2, three for 3. Monitors
// that stay keep their source, flag and position but are renamed "Monitor n" and get PlayerID 1.
// If the type is the same or outside 0..3, or the view is not in the list, nothing changes, not
// even the names.
TEST(CorpModelRulesTest, SetViewType) {
  const CorpMonitor a{"Mine", 4, 9, true, 10, 20, 30, 40};
  const CorpMonitor b{"Other", 5, 8, false, 1, 2, 3, 4};
  const CorpMonitor c{"Third", 6, 7, true, 5, 6, 7, 8};
  const CorpMonitor fresh{};
  // Works on a copy, so a, b and c keep their original values for the other cases. Monitor a, with
  // PlayerID 9, is expected back with 1.
  auto named = [](CorpMonitor m, const char* name) {
    m.Name = name;
    m.PlayerID = 1;
    return m;
  };
  struct Case {
    const char* what;
    int16_t fromType;
    std::vector<CorpMonitor> from;
    int16_t view, type;
    int16_t expectedType;
    std::vector<CorpMonitor> expected;
  };
  // A higher type number does not mean more monitors: going from 1 to 2 drops one. A stored type
  // outside the range, such as 9, does not stop a change to a valid one.
  const Case cases[] = {
      {"3 to 1 keeps two", 3, {a, b, c}, 1, 1, 1, {named(a, "Monitor 1"), named(b, "Monitor 2")}},
      {"0 to 3 adds three",
       0,
       {},
       1,
       3,
       3,
       {named(fresh, "Monitor 1"), named(fresh, "Monitor 2"), named(fresh, "Monitor 3")}},
      {"1 to 2 keeps one", 1, {a, b}, 1, 2, 2, {named(a, "Monitor 1")}},
      {"2 to 1 adds one", 2, {a}, 1, 1, 1, {named(a, "Monitor 1"), named(fresh, "Monitor 2")}},
      {"to 0 empties", 3, {a, b, c}, 1, 0, 0, {}},
      {"same type changes nothing", 3, {a, b, c}, 1, 3, 3, {a, b, c}},
      {"type 4 changes nothing", 1, {a, b}, 1, 4, 1, {a, b}},
      {"negative type changes nothing", 1, {a, b}, 1, -1, 1, {a, b}},
      {"view 0 changes nothing", 1, {a, b}, 0, 3, 1, {a, b}},
      {"view beyond the list", 1, {a, b}, 2, 3, 1, {a, b}},
      {"stored type outside 0..3", 9, {a}, 1, 2, 2, {named(a, "Monitor 1")}},
  };
  for (const Case& k : cases) {
    CorpConfig config;
    config.CorpViews = {{"V", k.fromType, 0, k.from}};
    SetViewType(config, k.view, k.type);
    EXPECT_EQ(config.CorpViews[0].ViewType, k.expectedType) << k.what;
    EXPECT_EQ(config.CorpViews[0].Monitors, k.expected) << k.what;
  }
}

// A server that a source uses is not deleted, nor is a number outside the list. Otherwise source
// links above the deleted number drop by one: deleting 2 turns {1, 3, 4} into {1, 2, 3}.
TEST(CorpModelRulesTest, DeleteServer) {
  struct Case {
    const char* what;
    int servers;
    std::vector<int16_t> sourceServers;
    int16_t deleted;
    bool expected;
    std::vector<std::string> names;
    std::vector<int16_t> after;
  };
  // The renumbering looks only at whether a link is greater than the deleted number, so 9, which
  // names no server, becomes 8, while 0 stays 0.
  const Case cases[] = {
      {"the only server", 1, {}, 1, true, {}, {}},
      {"second of four", 4, {1, 3, 4}, 2, true, {"S1", "S3", "S4"}, {1, 2, 3}},
      {"last", 3, {1}, 3, true, {"S1", "S2"}, {1}},
      {"used by a source", 2, {2}, 2, false, {"S1", "S2"}, {2}},
      {"zero", 2, {}, 0, false, {"S1", "S2"}, {}},
      {"beyond", 2, {}, 3, false, {"S1", "S2"}, {}},
      {"negative", 2, {}, -1, false, {"S1", "S2"}, {}},
      {"sources naming no server are renumbered too", 2, {9, 0}, 1, true, {"S2"}, {8, 0}},
  };
  for (const Case& k : cases) {
    CorpConfig c;
    for (int i = 1; i <= k.servers; ++i) c.CorpServers.push_back({numbered("S", static_cast<std::size_t>(i)), "A", i});
    for (const int16_t s : k.sourceServers) c.CorpSources.push_back({"X", 0, s});
    EXPECT_EQ(DeleteServer(c, k.deleted), k.expected) << k.what;
    std::vector<std::string> names;
    for (const CorpServer& s : c.CorpServers) names.push_back(s.Name);
    EXPECT_EQ(names, k.names) << k.what;
    std::vector<int16_t> after;
    for (const CorpSource& s : c.CorpSources) after.push_back(s.ServerIndex);
    EXPECT_EQ(after, k.after) << k.what;
  }
  // Records move whole.
  CorpConfig c;
  // Address and port differ too, so shifting the names alone would be noticed.
  c.CorpServers = {{"A", "a", 1}, {"B", "b", 2}};
  ASSERT_TRUE(DeleteServer(c, 1));
  EXPECT_EQ(c.CorpServers, (std::vector<CorpServer>{{"B", "b", 2}}));
}

// Follows the same pattern as DeleteServer, but the links sit one level deeper, in the monitors
// inside the views.
TEST(CorpModelRulesTest, DeleteSource) {
  struct Case {
    const char* what;
    int sources;
    std::vector<int16_t> monitorSources;  // one view holding these monitors
    int16_t deleted;
    bool expected;
    std::vector<std::string> names;
    std::vector<int16_t> after;
  };
  const Case cases[] = {
      {"unused, monitors past it renumbered", 4, {1, 3, 4}, 2, true, {"C1", "C3", "C4"}, {1, 2, 3}},
      {"used by a monitor", 3, {2}, 2, false, {"C1", "C2", "C3"}, {2}},
      {"zero", 2, {}, 0, false, {"C1", "C2"}, {}},
      {"beyond", 2, {}, 3, false, {"C1", "C2"}, {}},
      {"the only source", 1, {}, 1, true, {}, {}},
  };
  for (const Case& k : cases) {
    CorpConfig c;
    for (int i = 1; i <= k.sources; ++i)
      c.CorpSources.push_back({numbered("C", static_cast<std::size_t>(i)), static_cast<int16_t>(i), 1});
    // Type 0 goes with no monitors, yet this view holds some: the scan must go by the list itself,
    // not by the type.
    CorpView v{"V", 0, 0, {}};
    for (const int16_t s : k.monitorSources) v.Monitors.push_back({"M", s});
    c.CorpViews = {v};
    EXPECT_EQ(DeleteSource(c, k.deleted), k.expected) << k.what;
    std::vector<std::string> names;
    for (const CorpSource& s : c.CorpSources) names.push_back(s.Name);
    EXPECT_EQ(names, k.names) << k.what;
    std::vector<int16_t> after;
    for (const CorpMonitor& m : c.CorpViews[0].Monitors) after.push_back(m.SourceIndex);
    EXPECT_EQ(after, k.after) << k.what;
  }
  // A monitor of a view no user sees still keeps its source.
  CorpConfig c;
  // This model has no users at all, so the refusal can come only from the monitor.
  c.CorpSources = {{"C1", 1, 1}};
  c.CorpViews = {{"Hidden", 2, 0, {{"M", 1}}}};
  EXPECT_FALSE(DeleteSource(c, 1));
}

// Children of the deleted view take over its parent, and then links above the deleted number drop
// by one. Deleting 2 from {2, 5, 0, 2, 0} first gives views 1 and 4 the parent 5, which becomes 4
// once the list is shorter. The children become top level instead if that parent is the deleted
// view, is not in the list, or is the child itself.
TEST(CorpModelRulesTest, DeleteView) {
  struct Case {
    const char* what;
    std::vector<int16_t> parents;
    int16_t deleted;
    bool expected;
    std::vector<std::string> names;
    std::vector<int16_t> after;
  };
  // In the own-parent case {0, 2, 0, 2}, a child left with 2 would end up under V3, which moves
  // into that position. In the three-view loop {3, 1, 2}, V2 takes over parent 3 and V3 keeps
  // parent 2; after the shift these read {2, 1}, so the loop stays but names the same views. A
  // parent of 9 is not handed on, whereas an unrelated view's 7 is only lowered to 6.
  const Case cases[] = {
      {"children move to the parent", {2, 5, 0, 2, 0}, 2, true, {"V1", "V3", "V4", "V5"}, {4, 0, 4, 0}},
      {"children of a top-level view become top level", {0, 1, 1}, 1, true, {"V2", "V3"}, {0, 0}},
      {"parent before the view", {0, 1, 2, 2}, 2, true, {"V1", "V3", "V4"}, {0, 1, 1}},
      {"last view", {0, 1}, 2, true, {"V1"}, {0}},
      // A view that is its own parent hands its children no stranger.
      {"own parent", {0, 2, 0, 2}, 2, true, {"V1", "V3", "V4"}, {0, 0, 0}},
      {"own parent, child after it", {0, 2, 2}, 2, true, {"V1", "V3"}, {0, 0}},
      // In a loop the child would become its own parent.
      {"two-view loop", {2, 1}, 1, true, {"V2"}, {0}},
      {"three-view loop keeps naming the same views", {3, 1, 2}, 1, true, {"V2", "V3"}, {2, 1}},
      {"parent beyond the list", {0, 9, 2}, 2, true, {"V1", "V3"}, {0, 0}},
      {"others beyond the list stay beyond", {0, 0, 7}, 1, true, {"V2", "V3"}, {0, 6}},
      {"zero", {0, 1}, 0, false, {"V1", "V2"}, {0, 1}},
      {"beyond", {0, 1}, 3, false, {"V1", "V2"}, {0, 1}},
      {"negative", {0, 1}, -2, false, {"V1", "V2"}, {0, 1}},
  };
  for (const Case& k : cases) {
    CorpConfig c = withParents(k.parents);
    EXPECT_EQ(DeleteView(c, k.deleted), k.expected) << k.what;
    EXPECT_EQ(namesOf(c), k.names) << k.what;
    EXPECT_EQ(parentsOf(c), k.after) << k.what;
  }
}

// Users hold view numbers as well, so deleting view 3 turns {1, 4, 5} into {1, 3, 4}. V4 moves to
// position 3 and must bring its monitors along.
TEST(CorpModelRulesTest, DeleteViewRenumbersUsersAndMovesMonitors) {
  CorpConfig c = withParents({0, 0, 0, 0, 0});
  c.CorpViews[3].Monitors = {{"M4", 1, 1, true, 1, 2, 3, 4}};
  c.CorpUsers = {{"U", "H", 4, {1, 4, 5}}};
  ASSERT_TRUE(DeleteView(c, 3));
  EXPECT_EQ(c.CorpUsers[0].Views, (std::vector<int16_t>{1, 3, 4}));
  EXPECT_EQ(c.CorpViews[2].Name, "V4");
  EXPECT_EQ(c.CorpViews[2].Monitors, (std::vector<CorpMonitor>{{"M4", 1, 1, true, 1, 2, 3, 4}}));
  // A view a user has enabled stays, and nothing changes.
  const CorpConfig before = c;
  // Number 3 now means V4, which the user's renumbered list contains, so the same call that
  // succeeded before is refused.
  EXPECT_FALSE(DeleteView(c, 3));
  EXPECT_EQ(c, before);
}

TEST(CorpModelRulesTest, CopyRecordsCopyEveryField) {
  CorpServer server;
  CopyServerRecord({"N", "A", 99}, server);
  EXPECT_EQ(server, (CorpServer{"N", "A", 99}));
  CorpSource source;
  CopySourceRecord({"N", 5, 6}, source);
  EXPECT_EQ(source, (CorpSource{"N", 5, 6}));
  const CorpView from{"V", 3, 2, {{"A", 1, 1, true, 1, 2, 3, 4}, {"B"}}};
  // Starts with more monitors than the source has, so a copy that only overwrites the first
  // entries would leave two old ones behind.
  CorpView to{"X", 0, 0, {{"old"}, {"old"}, {"old"}, {"old"}}};
  CopyViewRecord(from, to);
  EXPECT_EQ(to, from);
}

// The result is indexed by view number with slot 0 unused, and following it from any view must end
// at 0. The tree page links its nodes by it; a loop left in would produce nodes that hang from one
// another and never reach the tree.
TEST(CorpModelRulesTest, ViewTreeParents) {
  struct Case {
    std::vector<int16_t> parents;
    std::vector<int16_t> tree;  // from view 1 on
  };
  // In {2, 3, 1, 3}, views 1, 2 and 3 form a loop and become top level, while view 4 only hangs
  // from it and keeps parent 3. A bad parent affects its own view alone: in {-3, 1}, view 2 stays
  // under view 1.
  const Case cases[] = {
      {{0, 1, 2, 0}, {0, 1, 2, 0}},
      {{2, 0}, {2, 0}},        // a child before its parent
      {{1}, {0}},              // its own parent
      {{2, 1, 1}, {0, 0, 1}},  // a loop is top level; what hangs from it stays
      {{2, 3, 1, 3}, {0, 0, 0, 3}},
      {{5, 0}, {0, 0}},  // beyond the list
      {{-3, 1}, {0, 1}},
      {{}, {}},
  };
  for (const Case& k : cases) {
    const std::vector<int16_t> got = ViewTreeParents(withParents(k.parents));
    // Asserted because the next line skips the first element, which must exist even for an empty
    // view list.
    ASSERT_EQ(got.size(), k.parents.size() + 1);
    EXPECT_EQ(std::vector<int16_t>(got.begin() + 1, got.end()), k.tree);
  }
  // The longest chain the format holds, and the longest loop, end at once.
  std::vector<int16_t> chain(32767);
  // View i + 1 gets parent i and view 1 stays top level, so the last view, 32767, ends up under
  // 32766. That is also the largest number an int16_t link can hold.
  for (std::size_t i = 1; i < chain.size(); ++i) chain[i] = static_cast<int16_t>(i);
  EXPECT_EQ(ViewTreeParents(withParents(chain)).back(), 32766);
  // Hanging view 1 under the last view closes the whole chain into one loop, so the last view
  // becomes top level.
  chain[0] = 32767;
  EXPECT_EQ(ViewTreeParents(withParents(chain)).back(), 0);
  // No view has the number -5, so the search must come to an end in the loop without a match.
  EXPECT_FALSE(ViewChainContains(withParents(chain), 32767, -5));
}

}  // namespace
}  // namespace varnel::corpsetup
