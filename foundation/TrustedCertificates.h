#pragma once

#include <string>
#include <vector>

namespace Velmora::Poco {

// The root certificates the program carries, PEM text each, trusted for HTTPS besides the
// system's own. The list is empty: the system's store already holds the roots the resources
// servers use. A vendor whose servers use a private root adds its PEM text here.
const std::vector<std::string>& TrustedCertificates();

}  // namespace Velmora::Poco
