/*
 * Puts a root and an intermediate certificate into the machine's ROOT and CA stores and checks
 * that ReadSystemCertificates reports each in its own list and not in the other. Der turns the PEM
 * test files into the raw bytes that both the stores and the comparisons use. StoredCertificate
 * ties each entry to a scope, so leaving the inner block removes both before the second read,
 * which must no longer find them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/system_certificates.h"
#include "platform/windows_headers_win.h"
#include "tests/support/TestCertificates.h"

// After windows.h, which it needs.
#include <wincrypt.h>

namespace Velmora::Platform {
namespace {

std::string Der(const std::filesystem::path& pemFile) {
    std::ifstream in(pemFile);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    DWORD size = 0;
    // The first call only measures: with no output buffer it sets size to the room the decoded
    // bytes need, and the second call fills it. A length of 0 makes both read the text up to its
    // terminating null.
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
        return {};
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    return der;
}

// A certificate put into one of the machine's system stores for the test's duration, as an
// administrator deploys one (the test runs elevated under Wine).
class StoredCertificate {
public:
    StoredCertificate(const wchar_t* storeName, const std::string& der) {
        store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                              storeName);
        if (store == nullptr) return;
        CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    }
    ~StoredCertificate() {
        // Deleting also frees the context, even when it fails, so no separate free follows.
        if (added != nullptr) CertDeleteCertificateFromStore(added);
        if (store != nullptr) CertCloseStore(store, 0);
    }
    StoredCertificate(const StoredCertificate&) = delete;
    StoredCertificate& operator=(const StoredCertificate&) = delete;

    bool stored() const { return added != nullptr; }

private:
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT added = nullptr;
};

bool Holds(const std::vector<std::string>& certificates, const std::string& der) {
    return std::find(certificates.begin(), certificates.end(), der) != certificates.end();
}

TEST(SystemCertificatesWinTest, RootsAndIntermediatesAreReadFromTheirStores) {
    const std::string root = Der(TestSupport::CaCertificateFile());
    const std::string intermediate = Der(TestSupport::PublisherCaFile());
    ASSERT_FALSE(root.empty());
    {
        const StoredCertificate storedRoot(L"ROOT", root);
        const StoredCertificate storedIntermediate(L"CA", intermediate);
        // Adding to the machine's stores can fail, for example without elevation; that stops the
        // test here instead of looking like a reading error.
        ASSERT_TRUE(storedRoot.stored() && storedIntermediate.stored());
        const SystemCertificates system = ReadSystemCertificates();
        EXPECT_TRUE(Holds(system.roots, root));
        EXPECT_FALSE(Holds(system.roots, intermediate));
        EXPECT_TRUE(Holds(system.intermediates, intermediate));
        EXPECT_FALSE(Holds(system.intermediates, root));
    }
    const SystemCertificates afterwards = ReadSystemCertificates();
    EXPECT_FALSE(Holds(afterwards.roots, root));
    EXPECT_FALSE(Holds(afterwards.intermediates, intermediate));
}

}  // namespace
}  // namespace Velmora::Platform
