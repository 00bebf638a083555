/*
 * Runs installers and uninstallers on a single background thread, so that the engine's thread can
 * go on meanwhile. A record goes from Push through the command queue to Process, which picks the
 * work by its status and leaves the outcome in the record; HandBack then passes it on to
 * PopCompleted. Stop sets a flag that the loops test between records and during waits, then joins.
 */
#include "updatemanager/src/install/InstallThread.h"

#include <sstream>

#include "foundation/CLog.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace {

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "install"); }

}  // namespace

// The thread starts in the initializer, so worker must stay the last member: the queues, the flag
// and the condition variable that Run uses are then already built.
InstallThread::InstallThread() : worker(&InstallThread::Run, this) {}

InstallThread::~InstallThread() { Stop(); }

bool InstallThread::Push(Installer* record) {
    if (record == nullptr) return false;
    if (commandQueue.push(record)) return true;
    Log(4, "Installer command for " + QuotedPath(record->installerPath) +
               " failed to be pushed in the queue.");
    return false;
}

bool InstallThread::PopCompleted(Installer*& record) { return completionQueue.pop(record); }

void InstallThread::Stop() {
    // A thread cannot join itself; thrown before the flag is set, so the worker goes on.
    if (worker.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    {
        // Set under the mutex, or the notification could fall between a waiter's test of the flag
        // and its sleep and be lost, delaying the stop by up to 500 ms.
        std::lock_guard<std::mutex> lock(idleMutex);
        stopRequested = true;
    }
    idle.notify_all();
    if (worker.joinable()) worker.join();
}

void InstallThread::Run() {
    Log(1, "Start install thread");
    while (!stopRequested) {
        Installer* record = nullptr;
        if (commandQueue.pop(record)) {
            if (record == nullptr) continue;
            Process(*record);
            HandBack(record);
            continue;
        }
        WaitUnlessStopping(std::chrono::milliseconds(500));
    }
}

// A full completion queue is emptied by the engine's next tick; dropping the record instead
// would lose the outcome of its installation.
void InstallThread::HandBack(Installer* record) {
    while (!completionQueue.push(record)) {
        if (stopRequested) return;
        WaitUnlessStopping(std::chrono::milliseconds(50));
    }
}

void InstallThread::WaitUnlessStopping(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(idleMutex);
    idle.wait_for(lock, duration, [this] { return stopRequested.load(); });
}

void InstallThread::Process(Installer& record) {
    switch (record.status) {
        case ProductStatus::InstallInProgress:
            if (record.IsComponentUpdate()) {
                record.InstallComponents();
            } else {
                record.InstallSingle();
            }
            break;
        case ProductStatus::UninstallInProgress:
            if (RunUninstaller(Platform::PathToUtf8(record.uninstallerPath), record.silent)) {
                record.status = ProductStatus::UninstallComplete;
            }
            break;
        default:
            break;
    }
}

}  // namespace Velmora::UpdateManager
