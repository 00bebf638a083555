/*
 * Checks how a product name and version are packed into DER, unpacked again and read out of signed
 * files. The small DER builders assemble input by hand, so the decoder is judged on bytes the
 * encoder did not make. The encoder is then checked by a round trip through that decoder. The last
 * test signs whole files and compares two readings: the binding a verified file gives, and the one
 * read from its bytes without a verdict.
 */
#include "trust/release_binding.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/trust/authenticode_test_files.h"
#include "tests/trust/signed_file_test.h"
#include "trust/appended_signature.h"

namespace Velmora::Trust {

using namespace Velmora::Platform;

// Failures show the binding as it reads in log lines.
void PrintTo(const ReleaseBinding& binding, std::ostream* out) {
    *out << '"' << ReleaseBindingText(binding) << '"';
}

namespace SignatureTests {
namespace {

using Bytes = std::vector<unsigned char>;

// Tag, one length byte, content. A single length byte is valid DER only up to 127 bytes of
// content, and the cases here stay far below that. DEMO 2.0.1 under 0x81 becomes 81 0A and ten
// characters, and each further wrapping adds two bytes.
Bytes Der(unsigned char tag, const Bytes& content) {
    Bytes der{tag, static_cast<unsigned char>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// Takes the first operand by value, so the shared name bytes stay unchanged when a case appends to
// them.
Bytes operator+(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::optional<ReleaseBinding> Decoded(const Bytes& der) {
    return DecodeReleaseBinding(der.data(), der.size());
}

TEST(ReleaseBindingTest, ProgramNamesDecodeOnlyInTheirOneForm) {
    const Bytes ascii = Der(0x81, Text("DEMO 2.0.1"));
    struct Case {
        const char* name;
        Bytes der;
        std::optional<ReleaseBinding> binding;
    };
    // The last space separates product from version, so My Product 2.0 keeps its inner space. The
    // BMPString spells D 2, which would pass as product and version, so it is refused for its form
    // alone. 30 81 02 spends two bytes on a length that 02 alone can carry, and 30 05 promises
    // five bytes where four follow.
    const Case cases[] = {
        {"as written", Der(0x30, Der(0xA0, ascii)), ReleaseBinding{"DEMO", "2.0.1"}},
        {"a product with spaces", Der(0x30, Der(0xA0, Der(0x81, Text("My Product 2.0")))),
         ReleaseBinding{"My Product", "2.0"}},
        {"a link after the name", Der(0x30, Der(0xA0, ascii) + Der(0xA1, Der(0x80, Text("x")))),
         ReleaseBinding{"DEMO", "2.0.1"}},
        {"no program name", Der(0x30, Der(0xA1, Der(0x80, Text("urn:x")))), std::nullopt},
        {"empty", Der(0x30, {}), std::nullopt},
        {"as a BMPString", Der(0x30, Der(0xA0, Der(0x80, Bytes{0, 'D', 0, ' ', 0, '2'}))),
         std::nullopt},
        {"bytes after it", Der(0x30, Der(0xA0, ascii)) + Bytes{0}, std::nullopt},
        {"bytes after the name", Der(0x30, Der(0xA0, ascii + Bytes{5, 0})), std::nullopt},
        {"no version", Der(0x30, Der(0xA0, Der(0x81, Text("DEMO")))), std::nullopt},
        {"an empty version", Der(0x30, Der(0xA0, Der(0x81, Text("DEMO ")))), std::nullopt},
        {"an empty product", Der(0x30, Der(0xA0, Der(0x81, Text(" 2.0")))), std::nullopt},
        {"a line break", Der(0x30, Der(0xA0, Der(0x81, Text("DEMO\n2.0 2.0")))), std::nullopt},
        {"a byte beyond ASCII", Der(0x30, Der(0xA0, Der(0x81, Text("D\xC3\xA9MO 2.0")))),
         std::nullopt},
        {"a length longer than needed", Bytes{0x30, 0x81, 0x02, 0xA0, 0x00}, std::nullopt},
        {"a length past the end", Bytes{0x30, 0x05, 0xA0, 0x03, 0x81, 0x01}, std::nullopt},
        {"cut short", Bytes{0x30}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.der), c.binding) << c.name;
}

TEST(ReleaseBindingTest, OnlyBindingsThatReadBackAreEncoded) {
    // 200 letters, a space and 3.0 make 204 bytes, too many for the short length form, so the
    // longer form makes the round trip too.
    for (const ReleaseBinding& binding :
         {ReleaseBinding{"DEMO", "2.0"}, ReleaseBinding{"My Product", "1.5.0.7"},
          ReleaseBinding{std::string(200, 'P'), "3.0"}}) {
        const std::optional<Bytes> der = EncodeReleaseBinding(binding);
        ASSERT_TRUE(der) << ReleaseBindingText(binding);
        EXPECT_EQ(Decoded(*der), binding);
    }
    // Split at the last space, DEMO with version 2 0 would read back as DEMO 2 with version 0.
    for (const ReleaseBinding& refused :
         {ReleaseBinding{"", "2.0"}, ReleaseBinding{"DEMO", ""}, ReleaseBinding{"DEMO", "2 0"},
          ReleaseBinding{"D\xC3\xA9MO", "2.0"}, ReleaseBinding{"DEMO\t", "2.0"},
          ReleaseBinding{std::string(300, 'P'), "3.0"}}) {
        EXPECT_FALSE(EncodeReleaseBinding(refused)) << ReleaseBindingText(refused);
    }
}

std::optional<ReleaseBinding> ReadFromFile(const fs::path& file) {
    // The reader refers to these bytes instead of copying them, so they need a variable that
    // outlives the call.
    const std::string bytes = ReadBytes(file);
    return ReadReleaseBinding(AuthenticodeTestFiles::ReaderOf(bytes), bytes.size());
}

// Signed as scripts/sign-installer signs (on POSIX by the script itself), the binding reads back
// from the verified signature and, unjudged, for a publishing check; changed by one byte it
// leaves the file unverified.
TEST_F(CodeSignatureTest, TheSignedBindingReadsBackAndCannotBeChanged) {
    const ReleaseBinding release{"DEMO", "2.0.1"};
    const auto signedFor = [&](const std::string& name,
                               const std::optional<ReleaseBinding>& binding,
                               const fs::path& key = TestSupport::SignerKeyFile(),
                               const fs::path& certificate = TestSupport::SignerCertificateFile()) {
        const fs::path file = folder / name;
        WriteBytes(file, BinaryContent(5000));
        // EXPECT, because ASSERT returns without a value and cannot stand in a lambda that returns
        // a path.
        EXPECT_TRUE(TestSupport::SignForTests(file, key, certificate, "", binding)) << name;
        return file;
    };

    const fs::path bound = signedFor("bound.zip", release);
    {
        // Held open only here: on Windows nobody may write it meanwhile.
        const Trust::SignedFile verified(bound);
        ASSERT_TRUE(verified.verified());
        EXPECT_EQ(verified.binding(), release);
    }
    EXPECT_EQ(ReadFromFile(bound), release);

    const fs::path unbound = signedFor("unbound.zip", std::nullopt);
    EXPECT_TRUE(Trust::SignedFile(unbound).verified());
    EXPECT_EQ(Trust::SignedFile(unbound).binding(), std::nullopt);
    EXPECT_EQ(ReadFromFile(unbound), std::nullopt);

    // A publishing check reads what the file claims, whoever signed it.
    const fs::path foreign =
        signedFor("foreign.zip", release, TestSupport::UntrustedSignerKeyFile(),
                  TestSupport::UntrustedSignerCertificateFile());
    EXPECT_FALSE(Trust::SignedFile(foreign).verified());
    EXPECT_EQ(Trust::SignedFile(foreign).binding(), std::nullopt);
    EXPECT_EQ(ReadFromFile(foreign), release);

    std::string relabelled = ReadBytes(bound);
    // Searched from the end, as the signature follows the content. The replacement has the same
    // ten characters but for one digit, so the DER lengths around it still fit and the changed
    // name stays readable; only the verdict can tell the difference.
    const std::size_t at = relabelled.rfind("DEMO 2.0.1");
    ASSERT_NE(at, std::string::npos);
    relabelled.replace(at, 10, "DEMO 3.0.1");
    WriteBytes(bound, relabelled);
    EXPECT_FALSE(Trust::SignedFile(bound).verified());
    EXPECT_EQ(Trust::SignedFile(bound).binding(), std::nullopt);
    EXPECT_EQ(ReadFromFile(bound), (ReleaseBinding{"DEMO", "3.0.1"}));
}

}  // namespace
}  // namespace SignatureTests
}  // namespace Velmora::Trust
