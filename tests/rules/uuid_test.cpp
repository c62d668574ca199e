/*
 * Checks the text of new_uuid_v4 over 200 calls. It must be 36 characters, with hyphens at 8, 13,
 * 18 and 23 and lowercase hex elsewhere, a 4 at 14, and one of 8, 9, a or b at 19. All 200 values
 * must be distinct.
 */
#include "uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(Uuid, VersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (size_t j = 0; j < id.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(id[j], '-') << id;
      } else {
        ASSERT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace sorvane
