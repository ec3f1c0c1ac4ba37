#include "core/src/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base64_test {

namespace base64 = tarv_core::base64;

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  struct Enc {
    std::string_view bytes, text;
  } encs[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& e : encs) {
    EXPECT_EQ(base64::encode(e.bytes), e.text);
    std::string error;
    auto d = base64::decode(e.text, error);
    ASSERT_TRUE(d) << e.text << ": " << error;
    EXPECT_EQ(*d, e.bytes);
  }
  for (auto bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9", "====", "Zm9v\n"}) {
    std::string error;
    EXPECT_FALSE(base64::decode(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace base64_test
