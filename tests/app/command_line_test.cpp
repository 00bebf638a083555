#include "platform/processes/command_line.h"

#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/Relaunch.h"

namespace Velmora::Updater {
namespace {

struct ParseCase {
    std::vector<std::string> arguments;
    bool accepted;
    std::string sku;
    std::string server;
    std::vector<std::string> relaunch;
};

TEST(ParseCommandLineTest, Cases) {
    const ParseCase cases[] = {
        {{}, false, "", "", {}},
        {{"--product-sku"}, false, "", "", {}},
        {{"--product-sku", ""}, false, "", "", {}},
        {{"--product-sku", "SKU", "--server"}, false, "SKU", "", {}},
        {{"--product-sku", "SKU", "--affinity"}, false, "SKU", "", {}},
        {{"--product-sku", "--server"}, true, "--server", "", {}},
        {{"--", "--product-sku", "SKU"}, false, "", "", {}},
        {{"--product-sku", "A", "--product-sku", "B"}, true, "B", "", {}},
        {{"--verbose", "--product-sku", "SKU", "--server", "https://s"},
         true,
         "SKU",
         "https://s",
         {}},
        {{"--product-sku", "S", "--", "/opt/My App/app", "", "--server", "a\"b", "\"pre quoted\""},
         true,
         "S",
         "",
         {"/opt/My App/app", "", "--server", "a\"b", "\"pre quoted\""}},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
        const std::optional<CommandLine> parsed = ParseCommandLine(c.arguments);
        ASSERT_EQ(parsed.has_value(), c.accepted) << shown;
        if (!parsed) continue;
        EXPECT_EQ(parsed->sku, c.sku) << shown;
        EXPECT_EQ(parsed->server, c.server) << shown;
        EXPECT_EQ(parsed->relaunchArguments, c.relaunch) << shown;
    }
}

// Quotes at either end or inside, backslashes before quotes, empty and non-ASCII texts: the
// product's splitting of the command line gives back every argument exactly as it was given.
TEST(RelaunchCommandLineTest, SplittingGivesTheProductItsArgumentsBack) {
    const std::vector<std::string> arguments = {"/opt/My App/app",
                                                "\"x\" --injected \"y\"",
                                                "\"pre quoted\"",
                                                "\"",
                                                "\"\"",
                                                "tail\"",
                                                "\"half",
                                                "a\\\"b",
                                                "C:\\dir\\",
                                                "a\\\\b\\",
                                                "",
                                                "Zo\u00eb \u5f20\u4e09",
                                                "tab\there",
                                                "--flag=1"};
    EXPECT_EQ(Platform::SplitCommandLine(RelaunchCommandLine(arguments)), arguments);
}

TEST(RelaunchCommandLineTest, AQuotedExecutableIsStartedByItsPath) {
    const std::vector<std::string> arguments = {"\"/opt/My App/app\"", "x"};
    EXPECT_EQ(RelaunchExecutable(arguments), "/opt/My App/app");
    EXPECT_EQ(Platform::SplitCommandLine(RelaunchCommandLine(arguments)),
              (std::vector<std::string>{"/opt/My App/app", "x"}));
}

TEST(ParseCommandLineTest, UsageHasTheTwoLines) {
    EXPECT_EQ(UsageText(),
              "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- "
              "RELAUNCH_ARG [RELAUNCH_ARG ...]]\nExample: updater --product-sku myproduct "
              "--affinity staging -- \"/Application/Velmora/My Product.app\" myarg1 myarg2\n");
}

}  // namespace
}  // namespace Velmora::Updater
