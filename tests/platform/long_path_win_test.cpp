#include "platform/files/long_path_win.h"

#include <gtest/gtest.h>

#include "platform/text/utf8_path.h"

namespace Velmora::Platform {
namespace {

// The forms CreateProcessW gets on Windows, where the long one starts a program at any length.
// Wine 8 cannot show that: its CreateProcessW copies the program's path into a MAX_PATH buffer
// and refuses both forms (errors 2 and 123), and it has no shares to start from.
TEST(ExtendedLengthPathTest, OnlyLongAbsolutePathsTakeTheLongForm) {
    const std::wstring longName(250, L'x');
    const struct {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {L"C:\\short\\setup.exe", L"C:\\short\\setup.exe"},
        {L"C:\\" + longName + L"\\setup.exe", L"\\\\?\\C:\\" + longName + L"\\setup.exe"},
        {L"C:/" + longName + L"/./sub/../setup.exe", L"\\\\?\\C:\\" + longName + L"\\setup.exe"},
        {L"\\\\server\\share\\" + longName + L"\\setup.exe",
         L"\\\\?\\UNC\\server\\share\\" + longName + L"\\setup.exe"},
        {L"//server/share/" + longName + L"/../setup.exe", L"\\\\?\\UNC\\server\\share\\setup.exe"},
        {L"\\\\?\\C:\\" + longName + L"\\setup.exe", L"\\\\?\\C:\\" + longName + L"\\setup.exe"},
        {L"relative\\" + longName + L"\\setup.exe", L"relative\\" + longName + L"\\setup.exe"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ExtendedLengthPath(path), expected) << PathToUtf8(path);
    }
}

}  // namespace
}  // namespace Velmora::Platform
