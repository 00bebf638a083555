#include <gtest/gtest.h>

#include "platform/text/utf8_path.h"

namespace Velmora::Platform {
namespace {

// What no name can hold turns into U+FFFD instead of an exception or a code-page guess.
TEST(Utf8PathTest, MalformedTextBecomesReplacementCharacters) {
    EXPECT_EQ(PathFromUtf8("a\xff"
                           "b\xc3")
                  .native(),
              L"a\ufffdb\ufffd");
    EXPECT_EQ(PathToUtf8(std::filesystem::path(std::wstring(L"a\xd800"
                                                            L"b"))),
              "a\xef\xbf\xbd"
              "b");
}
}  // namespace
}  // namespace Velmora::Platform
