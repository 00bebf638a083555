// Serves one file over plain HTTP on 127.0.0.1 for the benchmark.
// Usage: bench_server FILE
// Prints the file's URL on one line, then serves until standard input closes or a SIGTERM or
// SIGINT arrives.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/support/LocalServer.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 1;
    }
    const std::filesystem::path file(argv[1]);

    // Blocked before the server starts its threads, so that they inherit the mask and the stop
    // signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestSupport::LocalServer server;
    const std::string path = "/" + file.filename().string();
    server.ServeFile(path, file);
    std::cout << server.Url(path) << std::endl;

    // The end of standard input turns into a stop signal, so one wait covers both ways to stop.
    std::thread([] {
        while (std::cin.get() != std::char_traits<char>::eof()) {
        }
        kill(getpid(), SIGTERM);
    }).detach();

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
