/*
 * Pins the byte form of an embedding: four little-endian bytes for each float, in order, read back
 * only at the full length.
 */
#include "rules/embedding_blob.h"

#include <gtest/gtest.h>

namespace vorda::rules {
namespace {

TEST(EmbeddingBlob, LittleEndianFloatsInOrder) {
  EXPECT_EQ(embedding_to_blob({1.0f, -2.5f}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  EXPECT_TRUE(embedding_to_blob({}).empty());
}

TEST(EmbeddingBlob, OnlyFullVectorsReadBack) {
  std::vector<float> v(kEmbeddingDims);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.25f - 7.0f;
  auto blob = embedding_to_blob(v);
  ASSERT_EQ(blob.size(), 3072u);
  EXPECT_EQ(embedding_from_blob(blob), v);
  // Against 3072 bytes, 3068 and 3076 are one float off and 3071 is a single byte short.
  for (std::size_t n : {0u, 3068u, 3071u, 3076u}) {
    std::vector<std::uint8_t> other(n, 0);
    EXPECT_FALSE(embedding_from_blob(other).has_value()) << n;
  }
}

}  // namespace
}  // namespace vorda::rules
