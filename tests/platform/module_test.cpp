#include "platform/processes/module.h"

#include <gtest/gtest.h>

#include "tests/support/Environment.h"

namespace Velmora::Platform {
namespace {

// The platform code is linked into this program, so its module is this program's file.
TEST(ModuleFileNameTest, NamesTheFileThatHoldsTheCode) {
    EXPECT_EQ(std::filesystem::u8path(ModuleFileName()), TestSupport::ThisProgramPath());
}

}  // namespace
}  // namespace Velmora::Platform
