/*
 * Decides whether a signed file may stand for the release on offer: the binding inside its
 * signature is compared with the expected one, and a mismatch or a missing binding is logged and
 * refused.
 */
#include "updatemanager/src/install/ReleaseCheck.h"

#include "foundation/CLog.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

bool IsSameRelease(const Trust::ReleaseBinding& bound, const Trust::ReleaseBinding& expected) {
    if (bound.product != expected.product) return false;
    // A result of 0 means the expected text does not read as a version, so only identical text
    // matches.
    if (ParseVersion(expected.version) == 0) return bound.version == expected.version;
    // The expected value is not 0 here, so a bound text that parses to 0 never matches.
    return IsCanonicalVersion(expected.version) && IsCanonicalVersion(bound.version) &&
           ParseVersion(bound.version) == ParseVersion(expected.version);
}

bool IsBoundTo(const Trust::SignedFile& file, const Trust::ReleaseBinding& expected) {
    const std::optional<Trust::ReleaseBinding>& bound = file.binding();
    if (bound && IsSameRelease(*bound, expected)) return true;
    const std::string names = bound ? "is signed for " + Trust::ReleaseBindingText(*bound)
                                    : "is signed for no particular release";
    CLog::Instance()->Log(4,
                          QuotedPath(file.path()) + " " + names + ", not for " +
                              Trust::ReleaseBindingText(expected) +
                              " as the resources server offers it; it is not used",
                          "install");
    return false;
}

}  // namespace Velmora::UpdateManager
