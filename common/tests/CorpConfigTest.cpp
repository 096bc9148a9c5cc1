/*
 * Checks the lookups on a CorpConfig: records by number, whether a user has a view enabled, and
 * which parent a view gets once the views that user lacks are left out. Numbers count from 1, and
 * parent 0 means none. MapViewParentForUser climbs the parent links to the nearest enabled view
 * and returns its position among the user's enabled views, not its number. The results are
 * compared with cases worked by hand, with a plain walk on random links, and through
 * SerializeCorpConfig on a model of the largest size.
 */
#include "common/CorpConfig.h"

#include "common/CorpConfigFormat.h"

#include <gtest/gtest.h>

#include <random>

namespace varnel {
namespace {

CorpView viewWithParent(int16_t parent) {
  CorpView v;
  v.Name = "v";
  v.ParentIndex = parent;
  return v;
}

// The nth parent belongs to view n, and each inner list holds the views enabled for one user. {0,
// 1} with {{1, 2}} thus gives view 2 below view 1 and a single user who sees both.
CorpConfig viewsWithParents(std::initializer_list<int16_t> parents, std::initializer_list<std::vector<int16_t>> users) {
  CorpConfig c;
  for (const int16_t p : parents) c.CorpViews.push_back(viewWithParent(p));
  for (const auto& views : users) c.CorpUsers.push_back(CorpUser{"u", "", 0, views});
  return c;
}

TEST(CorpConfigTest, InitEmptiesEverything) {
  CorpConfig c = viewsWithParents({0, 1}, {{1, 2}});
  c.CorpServers.push_back({"s", "a", 1});
  c.CorpSources.push_back({"c", 1, 1});
  c.InitCorpConfig();
  EXPECT_EQ(c, CorpConfig{});
  for (int16_t u = -2; u < 3; ++u) {
    for (int16_t v = -2; v < 3; ++v) EXPECT_FALSE(c.IsViewEnabledForUser(u, v));
  }
}

TEST(CorpConfigTest, IsViewEnabledForUser) {
  const CorpConfig c = viewsWithParents({0, 0, 0}, {{3, 1}, {}});
  EXPECT_TRUE(c.IsViewEnabledForUser(1, 3));
  EXPECT_TRUE(c.IsViewEnabledForUser(1, 1));
  EXPECT_FALSE(c.IsViewEnabledForUser(1, 2));
  EXPECT_FALSE(c.IsViewEnabledForUser(2, 1));
  // There are two users, so 3 is the first number above them; 0 and the negative numbers name no
  // user either.
  for (const int16_t u : {0, -1, 3, INT16_MIN, INT16_MAX}) {
    for (int16_t v = 0; v <= 3; ++v) {
      EXPECT_FALSE(c.IsViewEnabledForUser(u, v));
      EXPECT_EQ(c.MapViewParentForUser(u, v), 0);
    }
  }
}

TEST(CorpConfigTest, MapViewParentForUserFindsTheNearestEnabledAncestor) {
  // Views 1 (parent 0), 2 (parent 1), 3 (parent 2), 4 (parent 0).
  const CorpConfig c = viewsWithParents({0, 1, 2, 0}, {{1, 3}, {3, 2}});
  // The parent of view 3 is view 2, which user 1 lacks, so the climb goes on to view 1, the first
  // of the user's enabled views.
  EXPECT_EQ(c.MapViewParentForUser(1, 3), 1);
  // View 2 is not enabled for user 1 itself, but it is mapped all the same: only the ancestors are
  // tested.
  EXPECT_EQ(c.MapViewParentForUser(1, 2), 1);
  EXPECT_EQ(c.MapViewParentForUser(1, 1), 0);
  EXPECT_EQ(c.MapViewParentForUser(1, 4), 0);
  // View 2 is the first enabled view in ascending number, whatever the stored order.
  EXPECT_EQ(c.MapViewParentForUser(2, 3), 1);
  // The climb reaches view 1, which user 2 lacks and which has no parent, so nothing is left to
  // map to.
  EXPECT_EQ(c.MapViewParentForUser(2, 2), 0);
}

TEST(CorpConfigTest, WalksEndOnCyclesAndForeignNumbers) {
  struct Case {
    const char* what;
    CorpConfig config;
    int16_t view;
    int16_t expected;
  };
  // In the first three cases no member of the cycle is enabled, so a climb without a bound would
  // never return. In the last case the list -1, 0, 5, 1, 1 enables just view 1 of the two views,
  // and the repeat counts once, so view 2 maps to position 1.
  const Case cases[] = {
      {"two-view cycle, nothing enabled", viewsWithParents({2, 1}, {{}}), 1, 0},
      {"self parent", viewsWithParents({1}, {{}}), 1, 0},
      {"long cycle", viewsWithParents({2, 3, 4, 5, 1}, {{9}}), 3, 0},
      {"cycle with an enabled member", viewsWithParents({2, 3, 1}, {{2}}), 1, 1},
      {"parent beyond the list", viewsWithParents({100}, {{100}}), 1, 0},
      {"parent beyond the list, grandparent", viewsWithParents({0, 50}, {{1}}), 2, 0},
      {"negative parent", viewsWithParents({-5}, {{1}}), 1, 0},
      {"view beyond the list", viewsWithParents({0}, {{1}}), 7, 0},
      {"negative view", viewsWithParents({0}, {{1}}), -7, 0},
      {"enabled numbers out of range count for nothing", viewsWithParents({0, 1}, {{-1, 0, 5, 1, 1}}), 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.config.MapViewParentForUser(1, c.view), c.expected);
  }
}

// The walk as the algorithm states it, one query at a time: up from the
// parent while the user has not enabled it; a parent that names no view,
// and a walk longer than the view count (a cycle), give 0.
int16_t referenceMapParent(const CorpConfig& c, int16_t user, int16_t view) {
  const auto count = static_cast<int16_t>(c.CorpViews.size());
  const CorpView* v = c.view(view);
  // A walk without a cycle visits each view at most once, so one that takes more steps than there
  // are views must be going round.
  for (int steps = 0; v != nullptr && steps <= count; ++steps) {
    const int16_t parent = v->ParentIndex;
    if (parent <= 0 || parent > count) return 0;
    if (c.IsViewEnabledForUser(user, parent)) {
      int16_t position = 0;
      // The position is the number of enabled views up to and including the parent. Asking once
      // per view number keeps duplicates in the user's list from counting twice.
      for (int16_t n = 1; n <= parent; ++n) position += c.IsViewEnabledForUser(user, n) ? 1 : 0;
      return position;
    }
    v = c.view(parent);
  }
  return 0;
}

TEST(CorpConfigTest, MapViewParentForUserAgreesWithTheWalkOnRandomLinks) {
  std::mt19937 rng(17);
  for (int round = 0; round < 400; ++round) {
    const int views = static_cast<int>(rng() % 12);
    CorpConfig c;
    // The parents drawn run from -1 to views + 2.
    for (int v = 0; v < views; ++v) {
      // Mostly real views, some 0, some beyond the list or negative; cycles arise freely.
      c.CorpViews.push_back(viewWithParent(static_cast<int16_t>(static_cast<int>(rng() % (views + 4)) - 1)));
    }
    for (int u = 0; u < 3; ++u) {
      CorpUser user{"u", "", 0, {}};
      // The list may be empty, may repeat a view and may hold numbers from -1 to views + 1, so the
      // lookups have to ignore entries that name no view.
      const int enabled = static_cast<int>(rng() % (views + 2));
      for (int e = 0; e < enabled; ++e)
        user.Views.push_back(static_cast<int16_t>(static_cast<int>(rng() % (views + 3)) - 1));
      c.CorpUsers.push_back(user);
    }
    // Users 0 and 4 do not exist, and the view range reaches past both ends of the list, so the
    // two functions must also agree on bad numbers.
    for (int16_t u = 0; u <= 4; ++u) {
      for (int16_t v = -1; v <= views + 1; ++v) {
        ASSERT_EQ(c.MapViewParentForUser(u, v), referenceMapParent(c, u, v))
            << "round " << round << " user " << u << " view " << v;
      }
    }
  }
}

// Many enabled views below one long chain of views the user does not see:
// each maps to the view above the chain.
TEST(CorpConfigTest, UserVariantOfTheLargestModelBelowALongChain) {
  // 32767 is the most views the 16-bit count can hold.
  constexpr int kViews = 32767;
  // Views 2 to 16384 form the chain, and the 16383 views after it all hang from its end. Climbing
  // anew for each of those would take about 268 million steps, so this model also shows whether
  // the work is shared between views.
  constexpr int kChainEnd = 16384;
  CorpConfig c;
  CorpUser user{"u", "", 0, {1}};
  c.CorpViews.push_back(viewWithParent(0));
  for (int v = 2; v <= kViews; ++v) {
    c.CorpViews.push_back(viewWithParent(static_cast<int16_t>(v <= kChainEnd ? v - 1 : kChainEnd)));
    if (v > kChainEnd) user.Views.push_back(static_cast<int16_t>(v));
  }
  c.CorpUsers.push_back(user);
  const auto variant = SerializeCorpConfig(c, 1);
  ASSERT_TRUE(variant);
  CorpConfig parsed;
  ASSERT_EQ(ParseCorpConfig(parsed, *variant), 0);
  // View 1 and the 16383 views below the chain are kept, 16384 in all.
  ASSERT_EQ(parsed.CorpViews.size(), static_cast<std::size_t>(kViews - kChainEnd + 1));
  EXPECT_EQ(parsed.CorpViews[0].ParentIndex, 0);
  for (std::size_t i = 1; i < parsed.CorpViews.size(); ++i) ASSERT_EQ(parsed.CorpViews[i].ParentIndex, 1) << i;
  EXPECT_EQ(c.MapViewParentForUser(1, kViews), 1);
  // The chain's last view is not enabled for the user, yet it maps to view 1 like the views below
  // it.
  EXPECT_EQ(c.MapViewParentForUser(1, kChainEnd), 1);
}

TEST(CorpConfigTest, RecordLookupByNumber) {
  CorpConfig c;
  c.CorpServers.push_back({"one", "host", 8765});
  EXPECT_EQ(c.server(1)->Name, "one");
  // 0 stands for no record, so it gives a null pointer just like a number past the end.
  EXPECT_EQ(c.server(0), nullptr);
  EXPECT_EQ(c.server(2), nullptr);
  EXPECT_EQ(c.server(-1), nullptr);
  EXPECT_EQ(c.view(1), nullptr);
}

}  // namespace
}  // namespace varnel
