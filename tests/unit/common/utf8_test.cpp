#include "common/utf8.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

TEST(IsContinuationByte, OnlyTheBytesInsideASequence) {
  struct Case {
    char byte;
    bool continues;
  };
  const Case cases[] = {
      {'a', false},           {'\0', false},          {'\x7f', false},  // ASCII
      {'\x80', true},         {'\xa9', true},         {'\xbf', true},   // 10xxxxxx
      {'\xc3', false},        {'\xe2', false},        {'\xf0', false},  // first bytes of sequences
      {'\xff', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsContinuationByte(c.byte), c.continues) << static_cast<int>(static_cast<unsigned char>(c.byte));
  }
}

}  // namespace
}  // namespace diagsnap
