#include <gtest/gtest.h>

#include "engine/FFLoad.h"

TEST(Loader, EncoderSetBindsEverySymbol) {
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
  EXPECT_TRUE(FFLoader.Loaded(CEncoderLibraries));
  EXPECT_NE(FF::av_malloc, nullptr);
  void *p = FF::av_malloc(16);
  FF::av_free(p);
}
