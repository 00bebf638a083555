/*
 * Tests signature checks end to end: files are signed with scripts/sign-installer or the openssl
 * program, then changed, swapped or judged against different publisher bundles. A signed file is
 * its content, a CMS signature in DER, the signature's length in eight big-endian bytes and a
 * marker line. The bundle of trusted publishers is a setting of the whole process, so it has to be
 * set before a file is checked; the fixture's SetUp puts the usual one back for each test.
 * Commands run for real, so bash and openssl must be at the paths used here.
 */
#include "platform/code_signature.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/module.h"
#include "platform/process.h"
#include "tests/support/TestCertificates.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;

// Taken before any test replaces it.
const fs::path defaultTrustedPublishers = TrustedPublishersFile();

constexpr char kMarker[] = "~Installer signature appended~\n";
// The eight length bytes plus the marker without its closing NUL: 8 + 32 - 1 = 39 bytes.
constexpr std::size_t kTrailerSize = 8 + sizeof(kMarker) - 1;

// A file that can't be opened reads as an empty string, just like an empty one.
std::string ReadBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Only adds the quotes and escapes nothing, so a path must not contain a double quote itself. Case
// names with blanks and commas are fine as file names.
std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The second argument is the whole command line, its first word being the program's name. The
// result is optional, and an empty one doesn't equal 0, so callers expecting 0 also notice a run
// without an exit code.
std::optional<int> RunSignScript(const fs::path& file, const fs::path& key,
                                 const fs::path& certificate) {
    const fs::path script = fs::path(SOURCE_DIR) / "scripts" / "sign-installer";
    return RunAndWait("/bin/bash", "bash " + Quoted(script) + " " + Quoted(file) + " " +
                                       Quoted(key) + " " + Quoted(certificate));
}

// Bytes that are neither text nor repetitive, NULs included.
std::string BinaryContent(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, so the bytes are the same on each run. Only the
        // top eight bits are used, as the low bits of such a generator repeat quickly: the first
        // state is 0xD3DC167E, which gives 0xD3.
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

class CodeSignatureTest : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "code_signature_test_XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so `name` holds the real folder only
        // after this call. It creates the folder too, open to this user alone.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        SetTrustedPublishersFile(TestSupport::PublisherCaFile());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path SignedFile(const std::string& name, const std::string& content,
                        const fs::path& key = TestSupport::SignerKeyFile(),
                        const fs::path& certificate = TestSupport::SignerCertificateFile()) {
        const fs::path file = folder / name;
        WriteBytes(file, content);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // can't be used in a function that returns a path.
        EXPECT_EQ(RunSignScript(file, key, certificate), 0) << name;
        return file;
    }

    // Signed like scripts/sign-installer does, but with the digest given.
    fs::path SignedWithDigest(const std::string& name, const std::string& content,
                              const fs::path& key, const fs::path& certificate,
                              const std::string& digest) {
        const fs::path file = folder / name;
        const fs::path signature = folder / (name + ".p7");
        WriteBytes(file, content);
        // The script takes no digest, hence the direct call. -binary keeps openssl from
        // translating line ends, which would sign other bytes than those in the file. Without
        // -nodetach the signature leaves the content out, so the content is stored in front of it.
        EXPECT_EQ(
            RunAndWait("/usr/bin/openssl", "openssl cms -sign -binary -md " + digest +
                                               " -outform DER -nosmimecap -in " + Quoted(file) +
                                               " -signer " + Quoted(certificate) + " -inkey " +
                                               Quoted(key) + " -out " + Quoted(signature)),
            0)
            << name;
        const std::string signatureBytes = ReadBytes(signature);
        std::string length;
        // Highest byte first: a signature of 1000 bytes (0x3E8) gives six zero bytes, then 03 E8.
        for (int shift = 56; shift >= 0; shift -= 8) {
            length += static_cast<char>((signatureBytes.size() >> shift) & 0xFF);
        }
        WriteBytes(file, content + signatureBytes + length + kMarker);
        return file;
    }

    fs::path folder;
};

// The empty case shows that a file may consist of signature and trailer alone. Comparing the start
// of the file shows that signing only appends.
TEST_F(CodeSignatureTest, SignedFilesVerify) {
    // The larger content takes many reads to digest.
    const std::pair<const char*, std::string> contents[] = {
        {"empty", ""}, {"text", "installer\n"}, {"binary", BinaryContent(300000)}};
    for (const auto& [name, content] : contents) {
        const fs::path file = SignedFile(name, content);
        EXPECT_TRUE(VerifyCodeSignature(file)) << name;
        EXPECT_EQ(ReadBytes(file).substr(0, content.size()), content) << name;
    }
}

TEST_F(CodeSignatureTest, UnsignedDamagedOrUnreadableFilesFail) {
    const std::string content = BinaryContent(5000);
    const std::string signedBytes = ReadBytes(SignedFile("signed", content));
    // Guards the unsigned subtractions below: had signing failed, they would wrap around to huge
    // sizes.
    ASSERT_GT(signedBytes.size(), content.size() + kTrailerSize);
    const std::size_t signatureSize = signedBytes.size() - content.size() - kTrailerSize;
    // Offset of the length field, which is also the end of the signature.
    const std::size_t lengthAt = signedBytes.size() - kTrailerSize;

    // Rewrites the length field in place, lowest byte last, and finds it from the current end, so
    // it still works after bytes were erased or inserted before the trailer.
    const auto setLength = [](std::string& bytes, std::uint64_t length) {
        const std::size_t at = bytes.size() - kTrailerSize;
        for (int index = 7; index >= 0; --index, length >>= 8) bytes[at + index] = length & 0xFF;
    };
    // Each entry spoils one aspect of a validly signed file. Where the signature's size changes,
    // the length is adjusted to match, so that the refusal has to come from the signature and not
    // from a trailer that doesn't add up. The largest length tests the arithmetic: UINT64_MAX plus
    // the 39 trailer bytes wraps to 38 in 64 bits, which would look like a small size.
    const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
        {"unsigned", [&](std::string& bytes) { bytes = content; }},
        {"empty", [](std::string& bytes) { bytes.clear(); }},
        {"first content byte", [](std::string& bytes) { bytes[0] ^= 1; }},
        {"last content byte", [&](std::string& bytes) { bytes[content.size() - 1] ^= 1; }},
        {"first signature byte", [&](std::string& bytes) { bytes[content.size()] ^= 0x7F; }},
        {"last signature byte", [&](std::string& bytes) { bytes[lengthAt - 1] ^= 1; }},
        {"signature cut short, length adjusted",
         [&](std::string& bytes) {
             // Half is rounded down: of 1001 bytes, 500 are erased from offset 500 on, and 501
             // remain, the number set next.
             bytes.erase(content.size() + signatureSize / 2, signatureSize / 2);
             setLength(bytes, signatureSize - signatureSize / 2);
         }},
        {"byte between signature and trailer, counted",
         [&](std::string& bytes) {
             bytes.insert(lengthAt, 1, '\0');
             setLength(bytes, signatureSize + 1);
         }},
        {"last marker byte", [](std::string& bytes) { bytes.back() = '\r'; }},
        {"trailer cut short", [](std::string& bytes) { bytes.pop_back(); }},
        {"trailer removed", [&](std::string& bytes) { bytes.resize(lengthAt); }},
        {"trailer only", [](std::string& bytes) { bytes.erase(0, bytes.size() - kTrailerSize); }},
        {"length zero", [&](std::string& bytes) { setLength(bytes, 0); }},
        {"length one short", [&](std::string& bytes) { setLength(bytes, signatureSize - 1); }},
        {"length one long", [&](std::string& bytes) { setLength(bytes, signatureSize + 1); }},
        {"length of all before the trailer",
         [&](std::string& bytes) { setLength(bytes, lengthAt); }},
        {"length past the start", [&](std::string& bytes) { setLength(bytes, lengthAt + 1); }},
        {"length wrapping around", [&](std::string& bytes) { setLength(bytes, UINT64_MAX); }},
    };
    for (const auto& [name, damage] : damages) {
        // A fresh copy, so damages don't add up from case to case.
        std::string bytes = signedBytes;
        damage(bytes);
        const fs::path file = folder / name;
        WriteBytes(file, bytes);
        EXPECT_FALSE(VerifyCodeSignature(file)) << name;
    }
    EXPECT_FALSE(VerifyCodeSignature(folder / "missing"));
    EXPECT_FALSE(VerifyCodeSignature(folder));
}

// Varies the bundle around signatures that are themselves intact. A signer passes through its CA,
// wherever that stands in the bundle, or through its own certificate listed there. The TLS
// server's case has its CA in the bundle and still fails, since its certificate is not one for
// code signing.
TEST_F(CodeSignatureTest, AcceptsOnlyCodeSigningSignersOfTheBundle) {
    using namespace TestSupport;
    const std::string publisherCa = ReadBytes(PublisherCaFile());
    const std::string tlsCa = ReadBytes(CaCertificateFile());
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        std::optional<std::string> bundle;  // none: no bundle file
        bool verifies;
    };
    const Case cases[] = {
        {"signer, its CA", SignerKeyFile(), SignerCertificateFile(), publisherCa, true},
        {"signer, its CA after another", SignerKeyFile(), SignerCertificateFile(),
         tlsCa + publisherCa, true},
        {"signer, its own certificate", SignerKeyFile(), SignerCertificateFile(),
         ReadBytes(SignerCertificateFile()), true},
        {"signer, another CA", SignerKeyFile(), SignerCertificateFile(), tlsCa, false},
        {"signer, empty bundle", SignerKeyFile(), SignerCertificateFile(), "", false},
        {"signer, bundle not PEM", SignerKeyFile(), SignerCertificateFile(), "not PEM\n", false},
        {"signer, no bundle", SignerKeyFile(), SignerCertificateFile(), std::nullopt, false},
        {"signer from another CA", UntrustedSignerKeyFile(), UntrustedSignerCertificateFile(),
         publisherCa, false},
        {"TLS server, its CA", ServerKeyFile(ServerIdentity::Trusted),
         ServerCertificateFile(ServerIdentity::Trusted), tlsCa, false},
    };
    for (const Case& trust : cases) {
        const fs::path file = SignedFile(trust.name, "installer\n", trust.key, trust.certificate);
        const fs::path bundle = folder / (std::string(trust.name) + ".pem");
        if (trust.bundle) WriteBytes(bundle, *trust.bundle);
        // Set even when no bundle was written: the path then names a missing file, which must mean
        // that nobody is trusted.
        SetTrustedPublishersFile(bundle);
        EXPECT_EQ(VerifyCodeSignature(file), trust.verifies) << trust.name;
    }
}

// The usual bundle stays in place here, so the cases differ in digest, key type and key usage.
// SHA-256 passing with both the EC and the RSA signer shows that the SHA-1 and MD5 refusals are
// due to the digest and not to the key.
TEST_F(CodeSignatureTest, RefusesWeakDigestsAndKeysNotMeantForSigning) {
    using namespace TestSupport;
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
        const char* digest;
        bool verifies;
    };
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
            SignedWithDigest(c.name, "installer\n", c.key, c.certificate, c.digest);
        EXPECT_EQ(VerifyCodeSignature(file), c.verifies) << c.name;
    }
}

// Only regular files are read; a FIFO would block an open or read forever.
TEST_F(CodeSignatureTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // rather than fail it.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(VerifyCodeSignature(fifo));
    EXPECT_FALSE(VerifyCodeSignature("/dev/null"));
    const fs::path link = folder / "link";
    fs::create_symlink(fifo, link);
    // Qualified, because inside the fixture the plain name means its helper that signs a file. The
    // link's target counts: a link to a FIFO is refused as well.
    EXPECT_FALSE(Platform::SignedFile(link).verified());
}

// What was verified is what is read and what runs, whatever takes the file's name afterwards.
TEST_F(CodeSignatureTest, FileSwappedAfterTheCheckIsNotWhatIsUsed) {
    const std::string original = "#!/bin/bash\nexit 7\n";
    const fs::path script = SignedFile("installer.sh", original);
    const Platform::SignedFile verified(script);
    ASSERT_TRUE(verified.verified());

    // Also validly signed, so only the exit code, 9 instead of 7, tells which of the two files
    // ran.
    const fs::path other = SignedFile("other.sh", "#!/bin/bash\nexit 9\n");
    fs::rename(other, script);

    EXPECT_EQ(verified.contentSize(), original.size());
    // Asks for ten bytes more than the content has; the count returned must stop at the content's
    // end and not run on into the signature.
    std::string content(original.size() + 10, '\0');
    ASSERT_EQ(verified.ReadContent(0, content.data(), content.size()),
              static_cast<std::int64_t>(original.size()));
    EXPECT_EQ(content.substr(0, original.size()), original);
    EXPECT_EQ(RunAndWait(verified, Quoted(script)), 7);
    EXPECT_EQ(RunAndWait(Platform::SignedFile(script), Quoted(script)), 9);

    // Overwrites the file that has the name now. The empty result below means that an unverified
    // file gives no exit code, neither 7 nor 9.
    WriteBytes(script, original);  // no longer signed
    EXPECT_EQ(RunAndWait(Platform::SignedFile(script), Quoted(script)), std::nullopt);
}

TEST_F(CodeSignatureTest, SignedScriptStillRuns) {
    // `exit 7` ends the script before bash gets to the signature bytes appended after it.
    const fs::path script = folder / "installer.sh";
    WriteBytes(script, "#!/bin/bash\nexit 7\n");
    // Has to come before signing, or the direct start below would not show whether the script
    // keeps the mode.
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(
        RunSignScript(script, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile()),
        0);

    EXPECT_TRUE(VerifyCodeSignature(script));
    EXPECT_EQ(RunAndWait("/bin/bash", "bash " + Quoted(script)), 7);
    // Started directly, it also shows that signing kept it executable.
    EXPECT_EQ(RunAndWait(script, Quoted(script)), 7);
}

TEST_F(CodeSignatureTest, SignScriptLeavesTheFileAloneWhenItFails) {
    using namespace TestSupport;
    struct Case {
        const char* name;
        fs::path key;
        fs::path certificate;
    };
    const Case cases[] = {
        {"missing key", folder / "missing.key", SignerCertificateFile()},
        {"missing certificate", SignerKeyFile(), folder / "missing.pem"},
        {"key of another certificate", UntrustedSignerKeyFile(), SignerCertificateFile()},
    };
    // The file must be unchanged after each failure, not merely unsigned: a half-written one would
    // be a damaged installer.
    for (const Case& failing : cases) {
        const fs::path file = folder / failing.name;
        WriteBytes(file, "installer\n");
        EXPECT_NE(RunSignScript(file, failing.key, failing.certificate), 0) << failing.name;
        EXPECT_EQ(ReadBytes(file), "installer\n") << failing.name;
    }

    const fs::path file = SignedFile("signed", "installer\n");
    const std::string signedOnce = ReadBytes(file);
    // Signing a signed file again is refused, which keeps a second signature from being appended
    // to the first.
    EXPECT_NE(RunSignScript(file, SignerKeyFile(), SignerCertificateFile()), 0);
    EXPECT_EQ(ReadBytes(file), signedOnce);

    // No temporary copies are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              std::size(cases) + 1);
}

// Compares the value saved at program start, since the fixture's SetUp may have replaced the
// setting by the time this runs.
TEST(TrustedPublishersFile, DefaultsToTheBuildSettingBesideTheExecutable) {
    EXPECT_EQ(defaultTrustedPublishers,
              fs::path(ModuleFileName()).parent_path() / UPDATER_TRUSTED_PUBLISHERS);
}

}  // namespace
}  // namespace Velmora::Platform
