/*
 * Returns a reference to one function-local list, built on the first call.
 */
#include "foundation/TrustedCertificates.h"

namespace Velmora::Poco {

const std::vector<std::string>& TrustedCertificates() {
    static const std::vector<std::string> certificates;
    return certificates;
}

}  // namespace Velmora::Poco
