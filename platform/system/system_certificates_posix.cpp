/*
 * Hands back two empty lists without looking at any store.
 */
#include "platform/system/system_certificates.h"

namespace Velmora::Platform {

SystemCertificates ReadSystemCertificates() { return {}; }

}  // namespace Velmora::Platform
