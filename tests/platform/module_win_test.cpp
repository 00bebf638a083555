#include <cstdlib>
#include <cwctype>
#include <fstream>

#include "platform/processes/module.h"
#include "platform/processes/process.h"
#include "tests/platform/ProcessTestFixture.h"

namespace {

// A child role: started with MODULE_TEST_RECORD set, the program writes its module's file name
// into that file and exits.
const bool moduleChildRun = [] {
    const auto record = TestSupport::EnvironmentVariableForTest("MODULE_TEST_RECORD");
    if (!record) return false;
    std::ofstream(std::filesystem::u8path(*record), std::ios::binary)
        << Velmora::Platform::ModuleFileName() << '\n';
    std::_Exit(0);
}();

}  // namespace

namespace Velmora::Platform {
namespace {

// The loader keeps the drive letter as the program was started with it.
TEST_F(ProcessTest, ModuleFileNameHasAnUpperCaseDriveLetter) {
    std::wstring lowerDrive = self.wstring();
    ASSERT_GT(lowerDrive.size(), 2u);
    ASSERT_EQ(lowerDrive[1], L':');
    ASSERT_TRUE(std::iswupper(lowerDrive[0]));
    lowerDrive[0] = static_cast<wchar_t>(std::towlower(lowerDrive[0]));

    const TestSupport::SavedEnvironmentVariable saved("MODULE_TEST_RECORD");
    TestSupport::SetEnvironmentVariableForTest("MODULE_TEST_RECORD", record.u8string());
    ASSERT_EQ(RunAndWait(lowerDrive, ""), 0);
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{self.u8string()});
}

}  // namespace
}  // namespace Velmora::Platform
