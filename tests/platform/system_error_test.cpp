// The system's reasons as the platform layer reports them, for the failures every system has.
#include "platform/files/file_rename.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

TEST_F(CodeSignatureTest, RenamingReplacesAFileInOneStepOrSaysWhyNot) {
    const fs::path installed = folder / "installed";
    const fs::path replacement = folder / "replacement";
    WriteBytes(installed, "old");
    WriteBytes(replacement, "new");
    EXPECT_EQ(RenameFile(replacement, installed), std::nullopt);
    EXPECT_EQ(ReadBytes(installed), "new");
    EXPECT_FALSE(fs::exists(replacement));

    const std::optional<SystemError> missing = RenameFile(folder / "missing", installed);
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->code, 0u);
    EXPECT_FALSE(missing->text.empty());
    EXPECT_FALSE(IsHeldByAnotherProgram(*missing));
    EXPECT_EQ(ReadBytes(installed), "new");
}

// Only a file that could not be opened or read carries a reason; one read whole without a valid
// signature carries none.
TEST_F(CodeSignatureTest, AnUnverifiedFileSaysWhetherTheSystemRefusedIt) {
    const Trust::SignedFile missing(folder / "missing");
    EXPECT_FALSE(missing.verified());
    EXPECT_NE(missing.accessError().code, 0u);
    EXPECT_FALSE(missing.accessError().text.empty());
    EXPECT_FALSE(IsHeldByAnotherProgram(missing.accessError()));

    WriteBytes(folder / "unsigned", BinaryContent(1000));
    const Trust::SignedFile notSigned(folder / "unsigned");
    EXPECT_FALSE(notSigned.verified());
    EXPECT_EQ(notSigned.accessError().code, 0u);
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
