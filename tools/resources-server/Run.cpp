/*
 * Carries the program from its arguments to an exit code. RunResourcesServer parses the command
 * line, loads the catalog and checks its release bindings before anything is served or written. It
 * then either exports the catalog to a folder or hands it to Serve, which blocks until a stop
 * signal. Errors are reported on the err stream.
 */
#include "tools/resources-server/Run.h"

#include <Poco/Exception.h>
#include <pthread.h>
#include <signal.h>

#include <filesystem>

#include "tools/resources-server/CatalogServer.h"
#include "tools/resources-server/CommandLine.h"
#include "tools/resources-server/ReleaseBindings.h"
#include "tools/resources-server/StaticExport.h"

namespace Velmora::ResourcesServer {

namespace {

// The same set is used for blocking and for waiting, since sigwait needs its signals blocked
// beforehand.
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void Serve(Catalog catalog, const ServerOptions& options, std::ostream& out) {
    // Blocked before the server's threads exist, so they inherit the mask and only sigwait
    // receives the stop signals.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    CatalogServer server(std::move(catalog), options);
    out << "Listening on " << server.Url() << std::endl;
    // Which signal arrived makes no difference: either one ends the wait, and leaving the scope
    // destroys the server.
    int received = 0;
    sigwait(&signals, &received);
}

}  // namespace

int RunResourcesServer(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err) {
    CommandLineOptions options;
    try {
        options = ParseCommandLine(arguments);
    } catch (const UsageError& error) {
        err << "resources-server: " << error.what() << "\n" << kUsage;
        // 2 marks a bad command line; failures after parsing return 1.
        return 2;
    }
    try {
        Catalog catalog = LoadCatalog(options.catalogFolder);
        // Unbound entries only warn, but a single disagreeing one stops the run. Both lists are
        // printed in full first, so one run shows every problem.
        const ReleaseBindingCheck bindings = CheckReleaseBindings(catalog);
        for (const std::string& line : bindings.unbound) {
            err << "resources-server: warning: " << line << std::endl;
        }
        for (const std::string& line : bindings.disagreeing) {
            err << "resources-server: refused: " << line << std::endl;
        }
        if (!bindings.disagreeing.empty()) return 1;
        if (options.exportFolder.empty()) {
            Serve(std::move(catalog), options.server, out);
        } else {
            ExportCatalog(catalog, options.exportFolder, options.server.baseUrl);
        }
        return 0;
    } catch (const CatalogError& error) {
        err << "resources-server: bad catalog: " << error.what() << std::endl;
    } catch (const ::Poco::Exception& error) {
        err << "resources-server: " << error.displayText() << std::endl;
    } catch (const std::filesystem::filesystem_error& error) {
        err << "resources-server: " << error.what() << std::endl;
    }
    return 1;
}

}  // namespace Velmora::ResourcesServer
