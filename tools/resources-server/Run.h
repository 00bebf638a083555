#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Velmora::ResourcesServer {

// The whole program: arguments after the program name; returns the exit code. Serving blocks
// until SIGINT or SIGTERM; a bad command line or catalog returns non-zero at once.
int RunResourcesServer(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err);

}  // namespace Velmora::ResourcesServer
