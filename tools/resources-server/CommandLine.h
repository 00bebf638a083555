/*
 * Declares the parsed form of the command line, which bundles the catalog folder with the server's
 * options and an optional export target, and the error that reports a bad one.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/resources-server/CatalogServer.h"

namespace Velmora::ResourcesServer {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLineOptions {
    std::filesystem::path catalogFolder;
    // Fields that no option sets keep the defaults of ServerOptions, such as port 0.
    ServerOptions server;
    std::filesystem::path exportFolder;  // empty: serve instead of exporting
};

inline const char* const kUsage =
    "usage: resources-server --catalog FOLDER [--host ADDRESS] [--port N] [--base-url URL]\n"
    "                        [--certificate FILE --key FILE] [--rate BYTES_PER_SECOND]\n"
    "       resources-server --catalog FOLDER --export OUTDIR --base-url URL\n";

// The arguments after the program name; throws UsageError.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace Velmora::ResourcesServer
