#pragma once

#include <sstream>
#include <string>

#include "foundation/CLog.h"

namespace Velmora::UpdateManager {

// A line on the engine's own channel.
inline void UpdateManagerLog(int level, const std::string& text) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(level, "update_manager")) {
        std::ostringstream message;
        message << text;
        log->Write(level, message, "update_manager");
    }
}

}  // namespace Velmora::UpdateManager
