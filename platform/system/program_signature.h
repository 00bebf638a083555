#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files/read_only_file.h"

namespace Velmora::Platform {

using Bytes = std::vector<unsigned char>;

// An unsigned attribute of a signer: its dotted object id and its values, each as DER.
struct SignerAttribute {
    std::string objectId;
    std::vector<Bytes> values;
};

// What the system's own verifier proved of a program's signature: that the signature matches the
// program image it is embedded in. Whether its signer may be trusted is not decided here.
struct ProvenProgramSignature {
    Bytes signatureValue;             // the single signer's signature
    Bytes signerCertificate;          // the certificate that signer names, as the system found it
    std::vector<Bytes> certificates;  // every certificate the signature carries
    std::string digestAlgorithm;      // dotted object ids
    std::string signatureAlgorithm;
    std::vector<SignerAttribute> unsignedAttributes;
};

// Whether the system checks the signatures embedded in program images itself (Windows), so that a
// program image must carry one; false on POSIX, where a program carries an appended signature
// like any other file. Any thread.
bool SystemProvesProgramSignatures();

// Asks the system's verifier about the program image held open by `program`. Chains are built
// from what is on the machine and in the signature, never fetched, and the system's root store
// does not decide. Nothing when the system proves nothing, the signature has other than one
// signer, or the system has no verifier. Any thread; blocks while the system reads the file.
std::optional<ProvenProgramSignature> ProveProgramSignature(const ReadOnlyFile& program);

}  // namespace Velmora::Platform
