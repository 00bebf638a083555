#pragma once

#include <sstream>
#include <string>

#include "foundation/CLog.h"

namespace Velmora::UpdateManager {

// A line on the engine's own channel.
inline void UpdateManagerLog(int level, const std::string& text) {
    CLog::Instance()->Log(level, text, "update_manager");
}

}  // namespace Velmora::UpdateManager
