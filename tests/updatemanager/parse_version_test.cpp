/*
 * Version texts become single 64-bit numbers that compare in version order, the one canonical
 * spelling is told from the others, and statuses become texts. ParseVersion answers 0 for what it
 * cannot use, so "0.0" and a broken text give the same number; IsCanonicalVersion tells them
 * apart. Tables drive most tests, with the input streamed out to name a failing row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/ProductStatus.h"

namespace Velmora::UpdateManager {
namespace {

// The parts are joined with OR and not masked, so each must fit in 16 bits or it spills into the
// part above. Packed(2, 1, 0, 0) is 0x0002000100000000.
constexpr std::uint64_t Packed(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return (a << 48) | (b << 32) | (c << 16) | d;
}

TEST(ParseVersionTest, PacksFourSixteenBitParts) {
    // A fifth part is ignored even when it is no number, as in "1.2.3.4.x", but a bad one among
    // the first four makes the whole text 0, as in "1.2.3.x".
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1.2.3.4", Packed(1, 2, 3, 4)},
        {"2.1", Packed(2, 1, 0, 0)},
        {"2.1.0.0", Packed(2, 1, 0, 0)},
        {"2.1.7", Packed(2, 1, 7, 0)},
        {"1.2.3.4.5", Packed(1, 2, 3, 4)},
        {"1.2.3.4.x", Packed(1, 2, 3, 4)},
        {"65535.65535.65535.65535", Packed(65535, 65535, 65535, 65535)},
        {"0.0", 0},
        {"007.0010", Packed(7, 10, 0, 0)},
        // No usable version.
        {"", 0},
        {"2", 0},
        {"2.x", 0},
        {"1.70000", 0},
        {"1.65536", 0},
        {"1.99999999999999999999999", 0},
        {"1..2", 0},
        {"1.2.", 0},
        {".1", 0},
        {"1.-2", 0},
        {"1.+2", 0},
        {"1. 2", 0},
        {"1.2.3.x", 0},
        {"not_installed", 0},
        {"unknown", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseVersion(text), expected) << '"' << text << '"';
    }
}

TEST(ParseVersionTest, ComparesAsNumbersPartByPart) {
    EXPECT_GT(ParseVersion("10.0"), ParseVersion("9.9"));
    // Missing parts count as 0, so these two differ in the lowest bit alone.
    EXPECT_GT(ParseVersion("1.0.0.1"), ParseVersion("1.0"));
    EXPECT_LT(ParseVersion("1.65535.65535.65535"), ParseVersion("2.0"));
}

// The one form that names a release: what a server could write otherwise for the same value
// (leading zeros, a fifth part, any length) is not it.
TEST(ParseVersionTest, CanonicalFormIsTwoToFourPlainNumbers) {
    for (const char* text : {"2.0", "0.0", "2.0.0", "1.2.3.4", "65535.65535.65535.65535", "10.0"}) {
        EXPECT_TRUE(IsCanonicalVersion(text)) << '"' << text << '"';
    }
    const std::string otherForms[] = {
        "2.0.0.0." + std::string(70000, '1'),
        std::string(70000, '0') + "2.0",
        "2.0.0.0.1",
        "2.00",
        "02.0",
        "2.0.0.00",
        "2",
        "",
        "2.x",
        "1.65536",
        "1..2",
        "2.0.",
        "+2.0",
        " 2.0",
        "2.0\n",
    };
    for (const std::string& text : otherForms) {
        // Cut to 40 characters, as two of the texts run to 70000 digits.
        EXPECT_FALSE(IsCanonicalVersion(text)) << '"' << text.substr(0, 40) << '"';
    }
}

TEST(StatusTextTest, NamesEveryStatusAndFlagsOthers) {
    const char* const texts[] = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "error",
    };
    // The table is indexed by the numeric value, so its order must stay that of the enum.
    for (std::int32_t value = 0; value < 16; ++value) {
        EXPECT_EQ(StatusText(static_cast<ProductStatus>(value)), texts[value]) << value;
    }
    EXPECT_EQ(StatusText(ProductStatus::InstallComplete), "install complete");
    for (const std::int32_t value : {-1, 16, 1000}) {
        EXPECT_EQ(StatusText(static_cast<ProductStatus>(value)), "<error state unknown>") << value;
    }
    EXPECT_EQ(sizeof(ProductStatus), 4u);
}

}  // namespace
}  // namespace Velmora::UpdateManager
