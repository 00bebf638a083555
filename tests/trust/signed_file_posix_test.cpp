/*
 * Runs the signing script, openssl and osslsigncode on real files and compares the outcome with
 * what the verifier says. Two forms of signature pass through: one appended to the content, which
 * VerifyCodeSignature judges, and Authenticode in PE images, which osslsigncode judges through
 * ToolVerifies. RunSignScript starts the script end to end, while SignedWithDigest puts the
 * appended form together by hand to choose the digest. Other cases are about the file behind a
 * name: one that is not regular, one replaced after its check, or one the script must leave
 * unchanged when it fails.
 */
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/processes/process.h"
#include "tests/support/InProcessSigning.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TimestampAuthority.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Trust::SignatureTests {

using namespace Velmora::Platform;
namespace {

// Gives the script's exit code. Callers test for failure as unequal to 0, which an empty result
// satisfies too, so success has to be compared with 0 and not merely tested for a value.
std::optional<int> RunSignScript(const fs::path& file, const fs::path& key,
                                 const fs::path& certificate, const std::string& timestampUrl = "",
                                 const fs::path& timestampTool = CMS_SIGNATURE_TOOL) {
    const fs::path script = fs::path(SOURCE_DIR) / "scripts" / "sign-installer";
    // Carries its own trailing space, so that without a URL neither the option nor an empty
    // argument reaches the script.
    const std::string timestamp =
        timestampUrl.empty() ? "" : "--timestamp " + Quoted(timestampUrl) + " ";
    return RunAndWait("/usr/bin/env", "env CMS_SIGNATURE_TOOL=" + Quoted(timestampTool) + " bash " +
                                          Quoted(script) + " " + timestamp + Quoted(file) + " " +
                                          Quoted(key) + " " + Quoted(certificate));
}

// osslsigncode's own check, with the publisher CA trusted for the signer and for timestamps.
bool ToolVerifies(const fs::path& file) {
    // Through bash only to keep the tool's report off the test's output.
    return RunAndWait("/bin/bash",
                      "bash -c \"osslsigncode verify -CAfile \\\"$0\\\" -TSA-CAfile "
                      "\\\"$0\\\" -in \\\"$1\\\" >/dev/null 2>&1\" " +
                          Quoted(TestSupport::PublisherCaFile()) + " " + Quoted(file)) == 0;
}

// Signed like scripts/sign-installer does, but with the digest given.
fs::path SignedWithDigest(const fs::path& file, const std::string& content, const fs::path& key,
                          const fs::path& certificate, const std::string& digest) {
    const fs::path signature = file.string() + ".p7";
    WriteBytes(file, content);
    // openssl reads the bare content from the file, so that has to be written first. The signature
    // it writes is detached, and -binary keeps it from translating line ends, which would sign
    // other bytes than the file holds.
    EXPECT_EQ(RunAndWait("/usr/bin/openssl", "openssl cms -sign -binary -md " + digest +
                                                 " -outform DER -nosmimecap -in " + Quoted(file) +
                                                 " -signer " + Quoted(certificate) + " -inkey " +
                                                 Quoted(key) + " -out " + Quoted(signature)),
              0)
        << file;
    const std::string signatureBytes = ReadBytes(signature);
    std::string length;
    // Eight bytes, most significant first: a signature of 1500 bytes, 0x05DC, gives six zero
    // bytes, then 05 and DC.
    for (int shift = 56; shift >= 0; shift -= 8) {
        length += static_cast<char>((signatureBytes.size() >> shift) & 0xFF);
    }
    // Overwrites the bare content with the finished form: content, signature, length, marker. With
    // the length and marker last, the signature can be located from the end of the file.
    WriteBytes(file, content + signatureBytes + length + kMarker);
    return file;
}

TEST_F(CodeSignatureTest, RefusesWeakDigestsAndKeysNotMeantForSigning) {
    using namespace TestSupport;
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        const char* digest;
        bool verifies;
    };
    // Each refused digest stands beside an accepted one with the same key and certificate, so the
    // digest alone makes the difference. The key usage case turns this round: its SHA-256 is
    // accepted elsewhere, which leaves the certificate as the reason.
    const Case cases[] = {
        {"EC, SHA-256", SignerKeyFile(), SignerCertificateFile(), "sha256", true},
        {"EC, SHA-512", SignerKeyFile(), SignerCertificateFile(), "sha512", true},
        {"EC, SHA-1", SignerKeyFile(), SignerCertificateFile(), "sha1", false},
        {"RSA, SHA-256", RsaSignerKeyFile(), RsaSignerCertificateFile(), "sha256", true},
        {"RSA, SHA-1", RsaSignerKeyFile(), RsaSignerCertificateFile(), "sha1", false},
        {"RSA, MD5", RsaSignerKeyFile(), RsaSignerCertificateFile(), "md5", false},
        {"key usage without digitalSignature", KeyAgreementSignerKeyFile(),
         KeyAgreementSignerCertificateFile(), "sha256", false},
    };
    for (const Case& c : cases) {
        const fs::path file =
            SignedWithDigest(folder / c.name, "installer\n", c.key, c.certificate, c.digest);
        EXPECT_EQ(VerifyCodeSignature(file), c.verifies) << c.name;
    }
}

// Through the script end to end, for both forms; a timestamp that cannot be had fails the
// signing and leaves the file as it was.
TEST_F(CodeSignatureTest, SignScriptTimestampsOrFails) {
    using namespace TestSupport;
    // The authority is given a time 15 days back, and both files signed with its help use an
    // expired signer. They must verify all the same, which the timestamp is there to make
    // possible.
    const TimestampServer authority(TimestampAuthorityCertificateFile(),
                                    TimestampAuthorityKeyFile(), DaysFromNow(-15));
    // Neither file is ever created in the folder, so this server has no certificate or key to
    // answer with.
    const TimestampServer refusing(folder / "missing.pem", folder / "missing.key", 0);
    LocalServer notAnAuthority;
    notAnAuthority.Serve("/tsa", "no timestamp reply\n");
    const std::string pe = ReadBytes(fs::path(PE_FIXTURES_DIR) / "no_resources_x64.exe");

    const fs::path text = folder / "installer.sh";
    WriteBytes(text, "#!/bin/bash\nexit 7\n");
    ASSERT_EQ(RunSignScript(text, ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(),
                            authority.url()),
              0);
    EXPECT_TRUE(VerifyCodeSignature(text));
    EXPECT_EQ(TimestampTokens(text)->size(), 1u);

    const fs::path program = folder / "installer.exe";
    WriteBytes(program, pe);
    ASSERT_EQ(RunSignScript(program, ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(),
                            authority.url()),
              0);
    // A PE image carries Authenticode instead of the appended form, so the tool is asked here and
    // not VerifyCodeSignature.
    EXPECT_TRUE(ToolVerifies(program));

    struct Case {
        const char* name;
        std::string url;
        fs::path tool;
        bool pe;  // also for a PE image, which osslsigncode timestamps without the tool
    };
    const Case cases[] = {
        {"nobody listening", "http://127.0.0.1:1/tsa", CMS_SIGNATURE_TOOL, true},
        {"refusing the query", refusing.url(), CMS_SIGNATURE_TOOL, true},
        {"answering no timestamp reply", notAnAuthority.Url("/tsa"), CMS_SIGNATURE_TOOL, true},
        {"tool missing", authority.url(), folder / "missing-tool", false},
    };
    for (const Case& c : cases) {
        for (const auto& [kind, content] :
             {std::pair<const char*, std::string>{"text", "installer\n"}, {"PE", pe}}) {
            // Leaves seven runs: three cases with both kinds of content, and the missing tool with
            // text only.
            if (content == pe && !c.pe) continue;
            const std::string name = std::string(c.name) + ", " + kind;
            const fs::path file = folder / name;
            WriteBytes(file, content);
            EXPECT_NE(
                RunSignScript(file, RsaSignerKeyFile(), RsaSignerCertificateFile(), c.url, c.tool),
                0)
                << name;
            EXPECT_EQ(ReadBytes(file), content) << name;
        }
    }
}

// Only regular files are read; a FIFO would block an open or read forever.
TEST_F(CodeSignatureTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    // Nobody opens the other end, so an ordinary open for reading would hang the test here instead
    // of failing it.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(VerifyCodeSignature(fifo));
    // A device that reads as empty at once: it would not block, but it is refused for not being a
    // regular file.
    EXPECT_FALSE(VerifyCodeSignature("/dev/null"));
    // Opening the link leads to the FIFO, so a check of the name alone would not be enough to
    // avoid the wait.
    const fs::path link = folder / "link";
    fs::create_symlink(fifo, link);
    EXPECT_FALSE(Trust::SignedFile(link).verified());
}

// What was verified is what is read and what runs, whatever takes the file's name afterwards.
TEST_F(CodeSignatureTest, FileSwappedAfterTheCheckIsNotWhatIsUsed) {
    const std::string original = "#!/bin/bash\nexit 7\n";
    const fs::path script = SignedFile("installer.sh", original);
    // Within the fixture, plain SignedFile is the helper that writes and signs a file; the class
    // under test needs its namespace in front.
    const Trust::SignedFile verified(script);
    ASSERT_TRUE(verified.verified());

    const fs::path other = SignedFile("other.sh", "#!/bin/bash\nexit 9\n");
    // Only the name moves to the other file. The object made above still has to stand for the
    // first one, and the two exit codes, 7 and 9, tell which of them ran.
    fs::rename(other, script);

    EXPECT_EQ(verified.contentSize(), original.size());
    // Ten bytes more than the content, so that a read running on into the appended signature would
    // show: the script has 19 bytes, the buffer 29, and the result must be 19.
    std::string content(original.size() + 10, '\0');
    ASSERT_EQ(verified.ReadContent(0, content.data(), content.size()),
              static_cast<std::int64_t>(original.size()));
    EXPECT_EQ(content.substr(0, original.size()), original);
    EXPECT_EQ(RunVerifiedProgram(verified, Quoted(script)).exitCode, 7);
    // A new check of the same name finds the other script, which is validly signed itself, and so
    // runs that one.
    EXPECT_EQ(RunVerifiedProgram(Trust::SignedFile(script), Quoted(script)).exitCode, 9);

    WriteBytes(script, original);  // no longer signed
    // No exit code at all means that the unsigned script was not started; a script that ran would
    // have given 7.
    EXPECT_EQ(RunVerifiedProgram(Trust::SignedFile(script), Quoted(script)).exitCode, std::nullopt);
}

TEST_F(CodeSignatureTest, SignedScriptStillRuns) {
    const fs::path script = folder / "installer.sh";
    WriteBytes(script, "#!/bin/bash\nexit 7\n");
    // The direct start at the end needs the execute permission, so it has to be set before
    // signing.
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(
        RunSignScript(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile()),
        0);

    EXPECT_TRUE(VerifyCodeSignature(script));
    // The signature now follows the script's text, but bash carries out exit 7 before it gets that
    // far.
    EXPECT_EQ(RunAndWait("/bin/bash", "bash " + Quoted(script)), 7);
    // Started directly, it also shows that signing kept it executable.
    EXPECT_EQ(RunAndWait(script, Quoted(script)), 7);
}

TEST_F(CodeSignatureTest, SignScriptLeavesTheFileAloneWhenItFails) {
    using namespace TestSupport;
    const std::string pe = ReadBytes(fs::path(PE_FIXTURES_DIR) / "no_resources_x64.exe");
    struct Case {
        const char* name;
        std::string content;
        fs::path key;
        fs::path certificate;
    };
    // In the mismatched cases both files exist and are usable, just not with each other. The last
    // one has the first two letters of a PE image and nothing more, so those letters alone must
    // not get it signed.
    const Case cases[] = {
        {"missing key", "installer\n", folder / "missing.key", SignerCertificateFile()},
        {"missing certificate", "installer\n", SignerKeyFile(), folder / "missing.pem"},
        {"key of another certificate", "installer\n", UntrustedSignerKeyFile(),
         SignerCertificateFile()},
        {"PE, key of another certificate", pe, RsaUntrustedSignerKeyFile(),
         RsaSignerCertificateFile()},
        {"MZ but no PE image", "MZ installer\n", RsaSignerKeyFile(), RsaSignerCertificateFile()},
    };
    for (const Case& failing : cases) {
        // Each case leaves exactly one file, and the missing key and certificate are never
        // created. The count at the end relies on this: five cases and two signed files make
        // seven.
        const fs::path file = folder / failing.name;
        WriteBytes(file, failing.content);
        EXPECT_NE(RunSignScript(file, failing.key, failing.certificate), 0) << failing.name;
        EXPECT_EQ(ReadBytes(file), failing.content) << failing.name;
    }

    // Signing twice would sign or keep the first signature along with the content.
    const fs::path signedText = SignedFile("signed", "installer\n");
    WriteBytes(folder / "signed.exe", pe);
    const fs::path signedPe =
        SignedFile("signed.exe", pe, RsaSignerKeyFile(), RsaSignerCertificateFile());
    for (const fs::path& file : {signedText, signedPe}) {
        const std::string signedOnce = ReadBytes(file);
        // This key and certificate sign successfully in other tests, so what stops the script here
        // is the signature already present.
        EXPECT_NE(RunSignScript(file, SignerKeyFile(), SignerCertificateFile()), 0) << file;
        EXPECT_EQ(ReadBytes(file), signedOnce) << file;
    }

    // No temporary copies are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              std::size(cases) + 2);
}

// The script signs PE images with Authenticode, and the in-process signer that the Windows
// suites use writes what the same tool accepts; both for 32- and 64-bit images.
TEST_F(CodeSignatureTest, PeImagesGetAuthenticodeSignaturesTheToolAccepts) {
    using namespace TestSupport;
    const TimestampServer authority(TimestampAuthorityCertificateFile(),
                                    TimestampAuthorityKeyFile(), DaysFromNow(-15));
    const fs::path chain = folder / "chain.pem";
    // The signer's own certificate comes first, followed by the CA that ToolVerifies trusts.
    WriteBytes(chain, ReadBytes(RsaSignerCertificateFile()) + ReadBytes(PublisherCaFile()));
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> sign;
    };
    // The lambdas bring both signers to one form: the script's exit code becomes a bool, as
    // SignPeImage already returns. Some refer to the chain and the authority, which therefore have
    // to outlive this table.
    const Case signers[] = {
        {"script, RSA",
         [](const fs::path& file) {
             return RunSignScript(file, RsaSignerKeyFile(), RsaSignerCertificateFile()) == 0;
         }},
        {"script, EC",
         [](const fs::path& file) {
             return RunSignScript(file, SignerKeyFile(), SignerCertificateFile()) == 0;
         }},
        {"in-process, RSA",
         [](const fs::path& file) {
             return SignPeImage(file, RsaSignerKeyFile(), RsaSignerCertificateFile());
         }},
        {"in-process, EC",
         [](const fs::path& file) {
             return SignPeImage(file, SignerKeyFile(), SignerCertificateFile());
         }},
        {"in-process, RSA with its chain, SHA-512",
         [&](const fs::path& file) {
             return SignPeImage(file, RsaSignerKeyFile(), chain, "SHA512");
         }},
        {"in-process, expired RSA signer, timestamped",
         [&](const fs::path& file) {
             return SignPeImage(file, ExpiredSignerKeyFile(), ExpiredSignerCertificateFile(),
                                "SHA256", authority.url());
         }},
    };
    for (const char* image : {"no_resources_x64.exe", "version_1_2_3_4_x86.exe"}) {
        const std::string original = ReadBytes(fs::path(PE_FIXTURES_DIR) / image);
        for (const Case& signer : signers) {
            const std::string name = std::string(image) + ", " + signer.name;
            const fs::path file = folder / name;
            WriteBytes(file, original);
            ASSERT_TRUE(signer.sign(file)) << name;
            EXPECT_TRUE(ToolVerifies(file)) << name;
            // The appended signature's check does not take it for one of its own.
            EXPECT_FALSE(VerifyCodeSignature(file)) << name;

            std::string tampered = ReadBytes(file);
            // Signing puts the certificate table behind the image, so the middle of the original
            // length falls within the image itself. The flipped bit changes what was signed, not
            // the signature.
            tampered[original.size() / 2] ^= 1;
            WriteBytes(file, tampered);
            EXPECT_FALSE(ToolVerifies(file)) << name << ", tampered";
        }
    }
    // What is no PE image is left to the appended signature.
    const fs::path text = folder / "text";
    WriteBytes(text, "MZ, but no PE image\n");
    // The refusal comes back as false, and the same file then takes an appended signature that
    // verifies.
    EXPECT_FALSE(SignPeImage(text, RsaSignerKeyFile(), RsaSignerCertificateFile()));
    EXPECT_TRUE(AppendSignature(text, SignerKeyFile(), SignerCertificateFile()));
    EXPECT_TRUE(VerifyCodeSignature(text));
}

}  // namespace
}  // namespace Velmora::Trust::SignatureTests
