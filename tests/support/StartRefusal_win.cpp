// Linked into the test programs that need it in place of the updater's start_refusal_win.cpp.
#include "tests/support/StartRefusal_win.h"

#include <utility>

#include "platform/processes/elevated_start_win.h"

namespace TestSupport {

namespace {

StartRefusal startRefusal;

}  // namespace

void RefuseStarts(StartRefusal refusal) { startRefusal = std::move(refusal); }

}  // namespace TestSupport

namespace Velmora::Platform {

DWORD StartRefusal(bool askingForAdministratorRights) {
    return TestSupport::startRefusal ? TestSupport::startRefusal(askingForAdministratorRights)
                                     : ERROR_SUCCESS;
}

}  // namespace Velmora::Platform
