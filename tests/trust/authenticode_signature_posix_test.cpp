#include <functional>
#include <string>

#include "platform/processes/process.h"
#include "tests/support/InProcessSigning.h"
#include "tests/support/TimestampAuthority.h"
#include "tests/trust/authenticode_test_files.h"
#include "tests/trust/signed_file_test.h"
#include "trust/authenticode_signature.h"
#include "trust/release_binding.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

using namespace AuthenticodeTestFiles;

// Runs osslsigncode with `arguments` (each one quoted already), its report kept off the output.
bool Osslsigncode(const std::string& arguments) {
    return RunAndWait("/bin/bash",
                      "bash -c \"osslsigncode \\\"$@\\\" >/dev/null 2>&1\" osslsigncode " +
                          arguments) == 0;
}

// osslsigncode's own check, with the publisher CA trusted for the signer and for timestamps.
bool ToolVerifies(const fs::path& file) {
    const std::string ca = Quoted(TestSupport::PublisherCaFile());
    return Osslsigncode("verify -CAfile " + ca + " -TSA-CAfile " + ca + " -in " + Quoted(file));
}

// What a program that reads its own file would obey, as the test installer does.
const std::string kHiddenSettings =
    "\n[test installer settings]\nwrite C:\\hidden.txt\ntext obeyed\n"
    "[end of test installer settings]\n";

// Files signed by the real tool and then changed as the attacks change them. The tool's own check
// lets the padded table, the nested signature and the unauthenticated blob through, as the
// system's verifier does; the layout and form checks refuse them, and only them.
TEST_F(CodeSignatureTest, AuthenticodeLayoutAndFormRefuseWhatTheToolLetsThrough) {
    using namespace TestSupport;
    const TimestampServer authority(TimestampAuthorityCertificateFile(),
                                    TimestampAuthorityKeyFile(), DaysFromNow(-1));
    const auto signedBy = [&](const std::string& timestampUrl) {
        return [&, timestampUrl](const fs::path& file) {
            return SignForTests(file, RsaSignerKeyFile(), RsaSignerCertificateFile(), timestampUrl);
        };
    };
    const auto script = signedBy("");
    // Signed by the script, then given to osslsigncode with `command` and its options.
    const auto thenTool = [&](const std::string& command, const std::string& options) {
        return [&, command, options](const fs::path& file) {
            // osslsigncode writes only files that do not exist yet.
            const fs::path before = file.string() + ".before";
            fs::rename(file, before);
            return script(before) && Osslsigncode(command + " " + options + " -in " +
                                                  Quoted(before) + " -out " + Quoted(file));
        };
    };
    // Signed by the script, then its bytes changed.
    const auto thenEdited = [&](std::function<std::string(const std::string&)> edit) {
        return [&, edit](const fs::path& file) {
            if (!script(file)) return false;
            WriteBytes(file, edit(ReadBytes(file)));
            return true;
        };
    };
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;
        bool accepted;
        bool toolAccepts;  // asserted only where it is true
    };
    const Case cases[] = {
        {"signed", script, true, true},
        {"signed, timestamped", signedBy(authority.url()), true, true},
        {"signed in-process",
         [](const fs::path& file) {
             return SignPeImage(file, RsaSignerKeyFile(), RsaSignerCertificateFile());
         },
         true, true},
        {"certificate and table grown over hidden settings",
         thenEdited(
             [](const std::string& bytes) { return WithTableGrown(bytes, kHiddenSettings, true); }),
         false, true},
        {"a foreign signature nested",
         thenTool("sign", "-nest -h sha256 -certs " + Quoted(RsaUntrustedSignerCertificateFile()) +
                              " -key " + Quoted(RsaUntrustedSignerKeyFile())),
         false, true},
        {"an unauthenticated blob", thenTool("add", "-addUnauthenticatedBlob"), false, true},
        {"table grown over bytes after the certificate", thenEdited([](const std::string& bytes) {
             return WithTableGrown(bytes, kHiddenSettings, false);
         }),
         false, false},
        {"bytes after the table",
         thenEdited([](const std::string& bytes) { return bytes + kHiddenSettings; }), false,
         false},
        {"certificate header garbled", thenEdited([](std::string bytes) {
             bytes[TableOffset(bytes) + 4] ^= 1;
             return bytes;
         }),
         false, false},
        {"truncated in the signature",
         thenEdited([](const std::string& bytes) { return bytes.substr(0, bytes.size() - 100); }),
         false, false},
    };
    for (const char* image : {"no_resources_x64.exe", "version_1_2_3_4_x86.exe"}) {
        const std::string original = ReadBytes(fs::path(PE_FIXTURES_DIR) / image);
        for (const Case& c : cases) {
            const std::string name = std::string(image) + ", " + c.name;
            const fs::path file = folder / name;
            WriteBytes(file, original);
            ASSERT_TRUE(c.make(file)) << name;
            if (c.toolAccepts) {
                EXPECT_TRUE(ToolVerifies(file)) << name;
            }

            const std::string bytes = ReadBytes(file);
            const std::optional<AuthenticodeSignature> signature =
                ReadAuthenticodeSignature(ReaderOf(bytes), bytes.size());
            ASSERT_EQ(signature.has_value(), c.accepted) << name;
            if (!signature) continue;
            EXPECT_EQ(signature->layout.tableOffset, TableOffset(bytes)) << name;
            EXPECT_EQ(signature->layout.tableOffset + signature->layout.tableSize, bytes.size())
                << name;
            // The signer's value, which the system's verifier must have judged too.
            EXPECT_GE(signature->signatureValue.size(), 256u) << name;
        }
    }
}

// The script binds a program to its release through osslsigncode's program name; signed in-process
// the same way, it reads back alike.
TEST_F(CodeSignatureTest, AuthenticodeSignaturesCarryTheBindingTheyWereSignedWith) {
    using namespace TestSupport;
    const TimestampServer authority(TimestampAuthorityCertificateFile(),
                                    TimestampAuthorityKeyFile(), DaysFromNow(-1));
    const ReleaseBinding release{"My Product", "2.0.1"};
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> sign;
        std::optional<ReleaseBinding> binding;
    };
    const Case cases[] = {
        {"by the script",
         [&](const fs::path& file) {
             return SignForTests(file, RsaSignerKeyFile(), RsaSignerCertificateFile(), "", release);
         },
         release},
        {"by the script, timestamped",
         [&](const fs::path& file) {
             return SignForTests(file, RsaSignerKeyFile(), RsaSignerCertificateFile(),
                                 authority.url(), release);
         },
         release},
        {"in-process",
         [&](const fs::path& file) {
             return SignPeImage(file, RsaSignerKeyFile(), RsaSignerCertificateFile(), "SHA256", "",
                                release);
         },
         release},
        {"unbound",
         [&](const fs::path& file) {
             return SignForTests(file, RsaSignerKeyFile(), RsaSignerCertificateFile());
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".exe");
        WriteBytes(file, ReadBytes(fs::path(PE_FIXTURES_DIR) / "no_resources_x64.exe"));
        ASSERT_TRUE(c.sign(file)) << c.name;
        EXPECT_TRUE(ToolVerifies(file)) << c.name;
        const std::string bytes = ReadBytes(file);
        const std::optional<AuthenticodeSignature> signature =
            ReadAuthenticodeSignature(ReaderOf(bytes), bytes.size());
        ASSERT_TRUE(signature) << c.name;
        EXPECT_EQ(signature->binding, c.binding) << c.name;
        EXPECT_EQ(ReadReleaseBinding(ReaderOf(bytes), bytes.size()), c.binding) << c.name;
    }
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
