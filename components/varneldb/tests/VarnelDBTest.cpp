#include "components/varneldb/VarnelDB.h"

#include <gtest/gtest.h>

#include "components/varneldb/tests/RecordingBuilder.h"

namespace varnel {
namespace {

using testing::RecordingBuilder;
using testing::Reference;
using testing::TempFolder;

constexpr int32_t kDay = 41321;  // 16 February 2013

TEST(VarnelDBTest, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace varnel
