#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/CSingleton.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {

// The process's one worker for installers and uninstallers, which run for minutes and are
// waited for. Records go in through the command queue and come back through the completion
// queue, one at a time, in order. The queues take no lock: the engine's thread is the only one
// that pushes and pops; the worker is the other end. Records are borrowed: they stay owned by
// the product table and must outlive their stay here.
class InstallThread : public CSingleton<InstallThread> {
public:
    // Starts the worker; throws std::system_error when it cannot be started.
    InstallThread();
    // Stops and joins the worker; an installer that is running is waited for.
    ~InstallThread() override;

    // False for a null record or a full queue (128 waiting, logged).
    bool Push(Installer* record);
    // The oldest processed record; false when there is none.
    bool PopCompleted(Installer*& record);
    // Ends the worker after the record in progress; waiting records stay unprocessed.
    // Throws std::system_error when called from the worker itself.
    void Stop();

private:
    void Run();
    void Process(Installer& record);
    void HandBack(Installer* record);
    void WaitUnlessStopping(std::chrono::milliseconds duration);

    std::atomic<bool> stopRequested{false};
    boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<128>> commandQueue;
    boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<128>> completionQueue;
    // Only to wake the idle worker early when it is asked to stop.
    std::mutex idleMutex;
    std::condition_variable idle;
    std::thread worker;
};

}  // namespace Velmora::UpdateManager
