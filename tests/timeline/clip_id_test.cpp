// Tail clip ids: made and read back by one rule.
#include <gtest/gtest.h>

#include "engine/timeline/clip-id.h"

namespace corvanite::timeline {
namespace {

TEST(ClipId, TailIdsReadBack) {
  struct Case {
    const char* id;
    std::optional<std::string> source;
  };
  // Only one leading prefix is taken off, and case matters. The bare prefix is still a tail id
  // with an empty source, which is not the same as no tail id.
  const Case cases[] = {
      {"tail-s3", "s3"},
      {"tail-", ""},
      {"tail-tail-s3", "tail-s3"},
      {"s3", std::nullopt},
      {"Tail-s3", std::nullopt},
      {"clip-tail-s3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(tailClipSource(c.id), c.source);
  }
  // The empty and non-ASCII sources show that making an id does not alter the source text.
  for (const char* source : {"s3", "", "camera A · 1"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(tailClipSource(tailClipId(source)), source);
  }
}

}  // namespace
}  // namespace corvanite::timeline
