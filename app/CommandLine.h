#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Velmora::Updater {

// What the product asked for when it started the updater.
struct CommandLine {
    std::string sku;
    std::string server;
    std::string affinity;
    // The product's own command line as it was given: its executable first, then its
    // arguments.
    std::vector<std::string> relaunchArguments;
};

// Reads "--product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG ...]" from the
// arguments after the program's own path. Unknown arguments before "--" are skipped; everything
// after it belongs to the product. Nothing when an option lacks its value or the SKU is empty.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments);

// The two lines printed on standard output when the command line is refused.
std::string UsageText();

}  // namespace Velmora::Updater
