/*
 * Answers nullopt without reading anything, so the call never blocks here.
 */
#include "platform/system/system_proxy.h"

namespace Velmora::Platform {

std::optional<SystemProxySettings> ReadSystemProxySettings() { return std::nullopt; }

}  // namespace Velmora::Platform
