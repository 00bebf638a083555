#include "foundation/CSingleton.h"

#include <vector>

namespace SingletonExit {

namespace {

class ExitList {
public:
    ~ExitList() {
        for (auto destroy = others.rbegin(); destroy != others.rend(); ++destroy) (*destroy)();
        if (log != nullptr) log();
    }

    std::mutex mutex;
    std::vector<void (*)()> others;
    void (*log)() = nullptr;
};

// Built on the first registration, which comes after the first instance was made, so it ends
// before anything that existed earlier.
ExitList& List() {
    static ExitList list;
    return list;
}

}  // namespace

void DestroyAtExit(void (*destroy)(), bool isLog) {
    ExitList& list = List();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (isLog) {
        list.log = destroy;
    } else {
        list.others.push_back(destroy);
    }
}

}  // namespace SingletonExit
