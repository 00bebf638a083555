#include <fstream>

#include "tests/support/InProcessSigning.h"
#include "tests/support/TestSigning.h"

namespace TestSupport {

// Wine can neither wait for the script nor report its exit code, so the signing happens here.
bool SignForTests(const std::filesystem::path& file, const std::filesystem::path& key,
                  const std::filesystem::path& certificate, const std::string& timestampUrl,
                  const std::optional<Velmora::Trust::ReleaseBinding>& binding) {
    char start[2] = {};
    std::ifstream(file, std::ios::binary).read(start, sizeof start);
    if (start[0] == 'M' && start[1] == 'Z') {
        return SignPeImage(file, key, certificate, "SHA256", timestampUrl, binding);
    }
    return AppendSignature(file, key, certificate, binding) &&
           (timestampUrl.empty() || AddTimestamp(file, timestampUrl));
}

}  // namespace TestSupport
