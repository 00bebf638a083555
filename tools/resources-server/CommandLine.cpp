/*
 * Turns the arguments into options by walking them in name and value pairs, then checks the
 * combinations that no single option can decide. Whatever it refuses is thrown as a UsageError
 * whose message names the option or value.
 */
#include "tools/resources-server/CommandLine.h"

#include <charconv>
#include <limits>

namespace Velmora::ResourcesServer {

namespace {

std::uint64_t ParseRate(const std::string& text) {
    std::uint64_t rate = 0;
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "100k". Zero is refused because ServerOptions uses it for no limit.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (error != std::errc() || end != text.data() + text.size() || rate == 0) {
        throw UsageError("invalid rate \"" + text + "\"");
    }
    return rate;
}

std::uint16_t ParsePort(const std::string& text) {
    // Parsed into a wider type so that 70000 is seen as too large rather than being cut to 4464.
    // Port 0 passes and asks for a free port.
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() ||
        port > std::numeric_limits<std::uint16_t>::max()) {
        throw UsageError("invalid port \"" + text + "\"");
    }
    return static_cast<std::uint16_t>(port);
}

// Permalinks append "/files/..." to it.
std::string WithoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Each option takes one value, so a name in last place has none. This is tested before the
        // name is looked at. A repeated option keeps its last value.
        if (i + 1 == arguments.size()) throw UsageError("missing value after " + name);
        const std::string& value = arguments[++i];
        if (name == "--catalog") {
            options.catalogFolder = value;
        } else if (name == "--host") {
            options.server.host = value;
        } else if (name == "--port") {
            options.server.port = ParsePort(value);
        } else if (name == "--base-url") {
            options.server.baseUrl = WithoutTrailingSlash(value);
        } else if (name == "--certificate") {
            options.server.certificateFile = value;
        } else if (name == "--key") {
            options.server.keyFile = value;
        } else if (name == "--rate") {
            options.server.bytesPerSecond = ParseRate(value);
        } else if (name == "--export") {
            options.exportFolder = value;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    if (options.catalogFolder.empty()) throw UsageError("--catalog is required");
    if (options.server.certificateFile.empty() != options.server.keyFile.empty()) {
        throw UsageError("--certificate and --key go together");
    }
    // Tested on the stripped URL, so a --base-url of only slashes counts as missing.
    if (!options.exportFolder.empty() && options.server.baseUrl.empty()) {
        throw UsageError("--export needs --base-url");
    }
    return options;
}

}  // namespace Velmora::ResourcesServer
