#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/processes/process.h"
#include "tests/support/InProcessSigning.h"
#include "tests/support/TimestampAuthority.h"
#include "tests/trust/authenticode_test_files.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

using namespace std::string_literals;

// The small program of tests/fixtures/windows, unsigned, and a copy of it that the build signed
// with osslsigncode for a publisher of its own.
const fs::path kProgram = fs::u8path(SIGNATURE_FIXTURE);
const fs::path kSignedByTool = fs::u8path(SIGNED_BY_TOOL_FIXTURE);
const fs::path kSignedByToolPublisher = fs::u8path(SIGNED_BY_TOOL_PUBLISHER);
// The same signed copy, then given a nested foreign signature or an unauthenticated blob by the
// tool, whose own check still accepts both.
const fs::path kSignedByToolNested = fs::u8path(SIGNED_BY_TOOL_NESTED);
const fs::path kSignedByToolWithBlob = fs::u8path(SIGNED_BY_TOOL_WITH_BLOB);

// Wine's verifier checks RSA signatures only, so these cases sign with RSA keys: each one then
// reaches the check that should refuse it.
TEST_F(CodeSignatureTest, AuthenticodeProgramsVerifyOnlyIntactAndFromTrustedPublishers) {
    using namespace TestSupport;
    const std::string program = ReadBytes(kProgram);
    ASSERT_FALSE(program.empty());
    const fs::path chain = folder / "chain.pem";
    WriteBytes(chain, ReadBytes(RsaSignerCertificateFile()) + ReadBytes(PublisherCaFile()));
    const auto signedBy = [&](const fs::path& key, const fs::path& certificate,
                              const std::string& digest = "SHA256") {
        return [=](const fs::path& file) { return SignPeImage(file, key, certificate, digest); };
    };
    const auto rsaSigner = signedBy(RsaSignerKeyFile(), RsaSignerCertificateFile());
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> sign;
        std::function<void(std::string&)> damage;
        fs::path bundle;
        bool verifies;
    };
    const auto none = [](std::string&) {};
    const Case cases[] = {
        {"signed", rsaSigner, none, PublisherCaFile(), true},
        {"signed with the chain, SHA-512", signedBy(RsaSignerKeyFile(), chain, "SHA512"), none,
         PublisherCaFile(), true},
        {"signed through SignForTests",
         [](const fs::path& file) {
             return SignForTests(file, RsaSignerKeyFile(), RsaSignerCertificateFile());
         },
         none, PublisherCaFile(), true},
        {"unsigned", [](const fs::path&) { return true; }, none, PublisherCaFile(), false},
        {"a code byte changed", rsaSigner,
         [&](std::string& bytes) { bytes[program.size() / 2] ^= 1; }, PublisherCaFile(), false},
        {"a signature byte changed", rsaSigner,
         [](std::string& bytes) { bytes[bytes.size() - 40] ^= 1; }, PublisherCaFile(), false},
        {"signer from another CA",
         signedBy(RsaUntrustedSignerKeyFile(), RsaUntrustedSignerCertificateFile()), none,
         PublisherCaFile(), false},
        {"TLS server certificate of the publisher CA",
         signedBy(RsaServerKeyFile(), RsaServerCertificateFile()), none, PublisherCaFile(), false},
        {"SHA-1", signedBy(RsaSignerKeyFile(), RsaSignerCertificateFile(), "SHA1"), none,
         PublisherCaFile(), false},
        {"another bundle", rsaSigner, none, CaCertificateFile(), false},
        {"no bundle", rsaSigner, none, folder / "missing.pem", false},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".exe");
        WriteBytes(file, program);
        ASSERT_TRUE(c.sign(file)) << c.name;
        std::string bytes = ReadBytes(file);
        c.damage(bytes);
        WriteBytes(file, bytes);
        SetTrustedPublishersFile(c.bundle);

        const Trust::SignedFile checked(file);
        EXPECT_EQ(checked.verified(), c.verifies) << c.name;
        // A program runs whole, so all of it is the content.
        EXPECT_EQ(checked.contentSize(), c.verifies ? bytes.size() : 0u) << c.name;
        if (c.verifies) {
            std::string read(bytes.size(), '\0');
            EXPECT_EQ(checked.ReadContent(0, read.data(), read.size()),
                      static_cast<std::int64_t>(bytes.size()))
                << c.name;
            EXPECT_EQ(read, bytes) << c.name;
        }
    }
}

// The same rules as for appended signatures, read from the program's Authenticode timestamp.
TEST_F(CodeSignatureTest, AuthenticodeProgramsOfExpiredSignersNeedATrustedTimestamp) {
    using namespace TestSupport;
    const std::string program = ReadBytes(kProgram);
    ASSERT_FALSE(program.empty());
    const TimestampServer trusted(TimestampAuthorityCertificateFile(), TimestampAuthorityKeyFile(),
                                  DaysFromNow(-15));
    const TimestampServer untrusted(UntrustedTimestampAuthorityCertificateFile(),
                                    UntrustedTimestampAuthorityKeyFile(), DaysFromNow(-15));
    const TimestampServer afterValidity(TimestampAuthorityCertificateFile(),
                                        TimestampAuthorityKeyFile(), DaysFromNow(-5));
    const TimestampServer now(TimestampAuthorityCertificateFile(), TimestampAuthorityKeyFile(),
                              DaysFromNow(0));
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        std::string timestampUrl;
        bool damaged;
        bool verifies;
    };
    const Case cases[] = {
        {"expired, no timestamp", ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(), "", false,
         false},
        {"expired, timestamp from its validity", ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), trusted.url(), false, true},
        {"expired, timestamp from an untrusted authority", ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), untrusted.url(), false, false},
        {"expired, timestamp after its validity", ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), afterValidity.url(), false, false},
        {"expired, timestamp from its validity, a code byte changed", ExpiredSignerKeyFile(),
         ExpiredSignerCertificateFile(), trusted.url(), true, false},
        {"valid, timestamp from now", RsaSignerKeyFile(), RsaSignerCertificateFile(), now.url(),
         false, true},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".exe");
        WriteBytes(file, program);
        ASSERT_TRUE(SignPeImage(file, c.key, c.certificate, "SHA256", c.timestampUrl)) << c.name;
        if (c.damaged) {
            std::string bytes = ReadBytes(file);
            bytes[program.size() / 2] ^= 1;
            WriteBytes(file, bytes);
        }
        EXPECT_EQ(VerifyCodeSignature(file), c.verifies) << c.name;
    }
}

TEST_F(CodeSignatureTest, AuthenticodeSignatureOfTheRealToolVerifies) {
    SetTrustedPublishersFile(kSignedByToolPublisher);
    const Trust::SignedFile program(kSignedByTool);
    EXPECT_TRUE(program.verified());
    // The release the tool was told to bind it to, read back from the verified signature.
    EXPECT_EQ(program.binding(), (ReleaseBinding{"FIXTURE", "1.2.3"}));
    // Held open, it still starts.
    EXPECT_EQ(RunVerifiedProgram(program, Quoted(kSignedByTool) + " 7").exitCode, 7);
    SetTrustedPublishersFile(TestSupport::PublisherCaFile());
    EXPECT_FALSE(VerifyCodeSignature(kSignedByTool));
}

// The binding is among the attributes the signer signs: the system's verifier refuses a program
// whose binding was changed after signing.
TEST_F(CodeSignatureTest, AProgramWhoseBindingWasChangedIsRefused) {
    const fs::path file = folder / "bound.exe";
    WriteBytes(file, ReadBytes(kProgram));
    ASSERT_TRUE(TestSupport::SignPeImage(file, TestSupport::RsaSignerKeyFile(),
                                         TestSupport::RsaSignerCertificateFile(), "SHA256", "",
                                         ReleaseBinding{"DEMO", "2.0.1"}));
    EXPECT_EQ(Trust::SignedFile(file).binding(), (ReleaseBinding{"DEMO", "2.0.1"}));
    std::string relabelled = ReadBytes(file);
    const std::size_t at = relabelled.rfind("DEMO 2.0.1");
    ASSERT_NE(at, std::string::npos);
    relabelled.replace(at, 10, "DEMO 3.0.1");
    WriteBytes(file, relabelled);
    EXPECT_FALSE(VerifyCodeSignature(file));
}

// Room for data nobody signed, beside a signature the system accepts, leaves a program
// unverified: a certificate table grown over hidden settings, bytes after the single
// WIN_CERTIFICATE or after the table, a nested signature, an unauthenticated blob.
TEST_F(CodeSignatureTest, AuthenticodeProgramsWithRoomForUnsignedDataAreRefused) {
    using namespace AuthenticodeTestFiles;
    const std::string hidden =
        "\n[test installer settings]\nwrite C:\\hidden.txt\ntext obeyed\n"
        "[end of test installer settings]\n";
    const std::string byTool = ReadBytes(kSignedByTool);
    ASSERT_FALSE(byTool.empty());
    const fs::path inProcessFile = folder / "in-process.exe";
    WriteBytes(inProcessFile, ReadBytes(kProgram));
    ASSERT_TRUE(TestSupport::SignPeImage(inProcessFile, TestSupport::RsaSignerKeyFile(),
                                         TestSupport::RsaSignerCertificateFile()));
    const std::string inProcess = ReadBytes(inProcessFile);
    struct Case {
        const char* name;
        std::string bytes;
        fs::path bundle;
    };
    const Case cases[] = {
        {"certificate and table grown", WithTableGrown(byTool, hidden, true),
         kSignedByToolPublisher},
        {"certificate and table grown, in-process signature",
         WithTableGrown(inProcess, hidden, true), TestSupport::PublisherCaFile()},
        {"table grown", WithTableGrown(byTool, hidden, false), kSignedByToolPublisher},
        {"bytes after the table", byTool + hidden, kSignedByToolPublisher},
        {"a foreign signature nested", ReadBytes(kSignedByToolNested), kSignedByToolPublisher},
        {"an unauthenticated blob", ReadBytes(kSignedByToolWithBlob), kSignedByToolPublisher},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".exe");
        WriteBytes(file, c.bytes);
        SetTrustedPublishersFile(c.bundle);
        EXPECT_FALSE(VerifyCodeSignature(file)) << c.name;
    }
    // Each one's signature itself is good: the same program as signed still verifies.
    SetTrustedPublishersFile(TestSupport::PublisherCaFile());
    EXPECT_TRUE(VerifyCodeSignature(inProcessFile));
}

// A program is only ever taken with Authenticode; what only looks like one keeps the appended
// signature.
TEST_F(CodeSignatureTest, OnlyProgramsAreCheckedWithAuthenticode) {
    using namespace TestSupport;
    const fs::path program = folder / "appended.exe";
    WriteBytes(program, ReadBytes(kProgram));
    ASSERT_TRUE(AppendSignature(program, SignerKeyFile(), SignerCertificateFile()));
    EXPECT_FALSE(VerifyCodeSignature(program));

    // The PE signature "PE\0\0" at the offset the DOS header names makes a program.
    const std::string dosHeader = "MZ" + std::string(0x3A, '\0') + "\x40\0\0\0"s;
    const std::pair<std::string, bool> contents[] = {
        {dosHeader + "PE\0\0"s + BinaryContent(100), false},
        {dosHeader + "PE\0\1"s + BinaryContent(100), true},
        {dosHeader + "NE\0\0"s + BinaryContent(100), true},
    };
    for (const auto& [content, verifies] : contents) {
        const fs::path file = folder / "lookalike";
        WriteBytes(file, content);
        ASSERT_TRUE(AppendSignature(file, SignerKeyFile(), SignerCertificateFile()));
        EXPECT_EQ(VerifyCodeSignature(file), verifies) << content.substr(0x40, 4);
    }
}

// What was verified cannot be changed, renamed or removed while it is held; a folder or a
// missing file never opens.
TEST_F(CodeSignatureTest, HeldFileCannotBeReplaced) {
    const fs::path file = SignedFile("installer.bin", "installer\n");
    const fs::path other = SignedFile("other.bin", "other\n");
    {
        const Trust::SignedFile held(file);
        ASSERT_TRUE(held.verified());
        EXPECT_TRUE(held.file().isOpen());
        std::error_code error;
        fs::rename(other, file, error);
        EXPECT_TRUE(error) << "replaced";
        fs::rename(file, folder / "moved.bin", error);
        EXPECT_TRUE(error) << "renamed";
        EXPECT_FALSE(fs::remove(file, error)) << "removed";
        EXPECT_FALSE(std::ofstream(file, std::ios::binary | std::ios::app).is_open()) << "written";
        // Others may read it, and check it too.
        EXPECT_TRUE(VerifyCodeSignature(file));
        std::string content(10, '\0');
        EXPECT_EQ(held.ReadContent(0, content.data(), content.size()), 10);
        EXPECT_EQ(content, "installer\n");
    }
    std::error_code error;
    fs::rename(other, file, error);
    EXPECT_FALSE(error) << "replaced once released";

    for (const fs::path& path : {folder, folder / "missing"}) {
        const Trust::SignedFile checked(path);
        EXPECT_FALSE(checked.verified()) << path;
        EXPECT_FALSE(checked.file().isOpen()) << path;
    }
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
