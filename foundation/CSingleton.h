#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

class CLog;

namespace SingletonExit {

// Deletes, when the process ends, every singleton instance still alive: the one created last
// first, and the log after all others, so that they can still log while they end.
void DestroyAtExit(void (*destroy)(), bool isLog);

}  // namespace SingletonExit

// One process-wide instance of T, created on first use. T derives from CSingleton<T>.
// Instance and Destroy may be called from any thread; Destroy must not run while another
// thread still uses the instance.
template <typename T>
class CSingleton {
public:
    // The instance, created with T's default constructor on first use. If the constructor
    // throws, nothing is stored and the error propagates; a later call tries again.
    static T* Instance() {
        T* existing = instance.load(std::memory_order_acquire);
        if (existing != nullptr) return existing;
        std::lock_guard<std::mutex> lock(mutex);
        existing = instance.load(std::memory_order_relaxed);
        if (existing == nullptr) {
            existing = new T();
            instance.store(existing, std::memory_order_release);
            if (!destroyedAtExit) {
                destroyedAtExit = true;
                SingletonExit::DestroyAtExit(&Destroy, std::is_same_v<T, CLog>);
            }
        }
        return existing;
    }

    // Deletes the instance, if any; the next Instance call creates a fresh one.
    static void Destroy() {
        std::lock_guard<std::mutex> lock(mutex);
        delete instance.load(std::memory_order_relaxed);
        instance.store(nullptr, std::memory_order_release);
    }

    virtual ~CSingleton() = default;

protected:
    CSingleton() = default;

private:
    inline static std::atomic<T*> instance{nullptr};
    inline static std::mutex mutex;
    inline static bool destroyedAtExit = false;
};
