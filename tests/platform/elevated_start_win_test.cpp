// Programs that ask for administrator rights. Wine gives every program full rights, so it never
// refuses a start for want of them and shows no consent prompt: the refusals of this test
// program's own (tests/support/StartRefusal_win.h) stand for the system's refusal
// (ERROR_ELEVATION_REQUIRED) and for a user who declines the prompt (ERROR_CANCELLED). The start
// through the shell that follows a refusal is real.
#include "platform/processes/elevated_start_win.h"

#include <vector>

#include "platform/processes/process.h"
#include "tests/support/InProcessSigning.h"
#include "tests/support/StartRefusal_win.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;

namespace {

class ElevatedStartTest : public CodeSignatureTest {
protected:
    void SetUp() override {
        CodeSignatureTest::SetUp();
        program = folder / "setup.exe";
        WriteBytes(program, ReadBytes(fs::u8path(SIGNATURE_FIXTURE)));
        ASSERT_TRUE(TestSupport::SignPeImage(program, TestSupport::RsaSignerKeyFile(),
                                             TestSupport::RsaSignerCertificateFile()));
    }
    void TearDown() override {
        TestSupport::RefuseStarts(nullptr);
        CodeSignatureTest::TearDown();
    }

    // Refuses the direct start with `direct` and the start asking for rights with `elevated`
    // (ERROR_SUCCESS: the system decides), noting which starts were asked for.
    void Refuse(DWORD direct, DWORD elevated) {
        TestSupport::RefuseStarts([this, direct, elevated](bool asking) {
            starts.push_back(asking);
            return asking ? elevated : direct;
        });
    }

    fs::path program;
    std::vector<bool> starts;
};

TEST_F(ElevatedStartTest, AProgramTheSystemRefusesForWantOfRightsIsStartedAskingForThem) {
    Refuse(errorElevationRequired, ERROR_SUCCESS);
    const Trust::SignedFile verified(program);
    ASSERT_TRUE(verified.verified());
    // The exit code comes from the argument: the arguments reach the program through the shell.
    const ProgramRun run = RunAndWait(verified.file(), Quoted(program) + "  7");
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_TRUE(run.askedForAdministratorRights);
    EXPECT_EQ(starts, (std::vector<bool>{false, true}));
}

TEST_F(ElevatedStartTest, RefusedStartsReportTheSystemsReason) {
    struct Case {
        const char* name;
        DWORD direct;
        DWORD elevated;
        DWORD reported;
        bool asked;
        bool declined;
    };
    const Case cases[] = {
        {"the user declines the prompt", errorElevationRequired, ERROR_CANCELLED, ERROR_CANCELLED,
         true, true},
        {"the start asking for rights fails", errorElevationRequired, ERROR_ACCESS_DENIED,
         ERROR_ACCESS_DENIED, true, false},
        {"refused for another reason", ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
         false, false},
    };
    const Trust::SignedFile verified(program);
    ASSERT_TRUE(verified.verified());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Refuse(c.direct, c.elevated);
        const ProgramRun run = RunAndWait(verified.file(), Quoted(program) + " 7");
        EXPECT_EQ(run.exitCode, std::nullopt);
        EXPECT_EQ(run.askedForAdministratorRights, c.asked);
        EXPECT_EQ(run.error.code, c.reported);
        EXPECT_FALSE(run.error.text.empty());
        EXPECT_EQ(IsDeclinedByUser(run.error), c.declined);
    }
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
