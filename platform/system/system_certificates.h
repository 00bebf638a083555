#pragma once

#include <string>
#include <vector>

namespace Velmora::Platform {

// The certificates the system keeps for judging TLS servers, DER-encoded, for a TLS library that
// does not read the system's stores itself.
struct SystemCertificates {
    // Trust anchors: the user's view of the trusted root store (the machine's, group policy's and
    // the user's own roots).
    std::vector<std::string> roots;
    // Intermediate authorities, which only help to build a chain up to a root; the caller must not
    // trust them as anchors (the store has held self-signed entries).
    std::vector<std::string> intermediates;
};

// On Windows, the ROOT and CA system stores as they are now. On POSIX nothing: OpenSSL's default
// paths are the system's store there. A store that cannot be opened gives no certificates.
// Any thread; blocks while it reads the stores.
SystemCertificates ReadSystemCertificates();

}  // namespace Velmora::Platform
