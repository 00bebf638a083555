/*
 * Runs the resources server on the process's arguments and returns its exit code.
 */
#include <iostream>

#include "tools/resources-server/Run.h"

int main(int argc, char** argv) {
    return Velmora::ResourcesServer::RunResourcesServer({argv + 1, argv + argc}, std::cout,
                                                        std::cerr);
}
