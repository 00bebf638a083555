/*
 * Reads the argument list in one pass with a small state machine, in which the state says what the
 * next argument means, and returns nothing for a list the updater cannot work with.
 */
#include "app/CommandLine.h"

namespace Velmora::Updater {

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments) {
    enum class Expect { Option, Sku, Server, Affinity, RelaunchArguments };
    CommandLine commandLine;
    Expect expect = Expect::Option;
    for (const std::string& argument : arguments) {
        switch (expect) {
            case Expect::Option:
                if (argument == "--product-sku") expect = Expect::Sku;
                if (argument == "--server") expect = Expect::Server;
                if (argument == "--affinity") expect = Expect::Affinity;
                if (argument == "--") expect = Expect::RelaunchArguments;
                break;
            // A value is taken as it stands, even when it looks like an option: "--server
            // --affinity" makes "--affinity" the server. A repeated option overwrites the earlier
            // value.
            case Expect::Sku:
                commandLine.sku = argument;
                expect = Expect::Option;
                break;
            case Expect::Server:
                commandLine.server = argument;
                expect = Expect::Option;
                break;
            case Expect::Affinity:
                commandLine.affinity = argument;
                expect = Expect::Option;
                break;
            // Nothing leads out of this state, so a later "--" or "--server" goes to the product
            // unread.
            case Expect::RelaunchArguments:
                commandLine.relaunchArguments.push_back(argument);
                break;
        }
    }
    // Ending in one of these states means the last option had no value. Ending in
    // RelaunchArguments is accepted, even with nothing after "--".
    const bool valueMissing =
        expect == Expect::Sku || expect == Expect::Server || expect == Expect::Affinity;
    if (valueMissing || commandLine.sku.empty()) return std::nullopt;
    return commandLine;
}

std::string UsageText() {
    return "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] "
           "[-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
           "Example: updater --product-sku myproduct --affinity staging -- "
           "\"/Application/Velmora/My Product.app\" myarg1 myarg2\n";
}

}  // namespace Velmora::Updater
