#pragma once

#include <set>

#include "foundation/IEventListener.h"

namespace Velmora {

// Calls its listeners synchronously, in increasing pointer order. It takes no lock: add,
// remove and fire from one thread, and never add or remove from inside OnEvent. Listeners are
// not owned; each removes itself before it is destroyed.
template <typename T>
class EventSource {
public:
    virtual ~EventSource() = default;

    // A null pointer or one already registered is ignored.
    void AddListener(IEventListener<T>* listener) {
        if (listener != nullptr) listeners.insert(listener);
    }

    void RemoveListener(IEventListener<T>* listener) { listeners.erase(listener); }

    // An exception from a listener leaves Fire; the listeners after it are not called.
    void Fire(const T& event) {
        for (IEventListener<T>* listener : listeners) listener->OnEvent(event);
    }

private:
    std::set<IEventListener<T>*> listeners;
};

}  // namespace Velmora
