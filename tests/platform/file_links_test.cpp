// Links and reparse points as the platform layer tells them, on every system: a folder link is a
// symbolic link on POSIX and a junction (or what Wine shows as one) on Windows.
#include "platform/files/file_links.h"

#include "tests/support/FolderLink.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

TEST_F(CodeSignatureTest, TellsLinksFromPlainFilesAndMissingOnesFromUncheckableOnes) {
    fs::create_directory(folder / "target");
    WriteBytes(folder / "target" / "file", "f");
    const TestSupport::FolderLink link(folder / "link", folder / "target");
    struct Case {
        fs::path path;
        PathLink kind;
    };
    const Case cases[] = {
        {folder / "target" / "file", PathLink::plain},
        {folder / "target", PathLink::plain},
        {folder / "link", PathLink::link},
        // Only the last part counts.
        {folder / "link" / "file", PathLink::plain},
        {folder / "missing", PathLink::missing},
        {folder / "missing" / "below", PathLink::missing},
        // No system takes this name (too long; "?" on Windows): no proof that nothing is there.
        {folder / (std::string(300, 'n') + "?"), PathLink::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const LinkCheck check = CheckForLink(c.path);
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.error.code != 0, c.kind == PathLink::unknown);
        EXPECT_EQ(check.error.text.empty(), c.kind != PathLink::unknown);
    }
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
