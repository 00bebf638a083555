#include "platform/processes/elevated_start_win.h"

namespace Velmora::Platform {

// The system alone decides.
DWORD StartRefusal(bool) { return ERROR_SUCCESS; }

}  // namespace Velmora::Platform
