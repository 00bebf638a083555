/*
 * Answers for systems without an embedded-signature verifier: false, and no proof for any file.
 */
#include "platform/system/program_signature.h"

namespace Velmora::Platform {

bool SystemProvesProgramSignatures() { return false; }

std::optional<ProvenProgramSignature> ProveProgramSignature(const ReadOnlyFile&) {
    return std::nullopt;
}

}  // namespace Velmora::Platform
