#pragma once

namespace Velmora {

// Receives the events of type T that a source fires, on the thread that fires them.
template <typename T>
class IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const T& event) = 0;
};

}  // namespace Velmora
