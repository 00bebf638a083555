/*
 * Checks which of the system's certificates AddSystemCertificates puts into an OpenSSL store and
 * whether that store then accepts the test server. Der turns the PEM test files into the DER bytes
 * that the function takes, and AcceptsTheServer verifies the server's certificate against the
 * filled store.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

#include "foundation/SystemTrustStore.h"
#include "tests/support/TestCertificates.h"

namespace Velmora::Poco {
namespace {

using TestSupport::ServerIdentity;

// Gives an empty string when the file cannot be read or parsed.
std::string Der(const std::filesystem::path& pemFile) {
    std::ifstream in(pemFile);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    // The BIO reads text in place without copying it, so text must outlive it.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer, which is why OPENSSL_free is called
    // below.
    const int length = certificate != nullptr ? i2d_X509(certificate, &bytes) : 0;
    std::string der(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    OPENSSL_free(bytes);
    X509_free(certificate);
    return der;
}

// Whether the store accepts the test server's certificate, issued by the test CA.
bool AcceptsTheServer(X509_STORE* store) {
    const std::string der = Der(TestSupport::ServerCertificateFile(ServerIdentity::Trusted));
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* server = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // No extra certificates are passed in, so the issuer has to come from the store.
    const bool accepted =
        X509_STORE_CTX_init(context, store, server, nullptr) == 1 && X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_free(server);
    return accepted;
}

struct TrustCase {
    const char* what;
    Platform::SystemCertificates certificates;
    int added;
    bool accepted;
};

TEST(SystemTrustStoreTest, RootsBecomeAnchorsAndSelfIssuedIntermediatesAreLeftOut) {
    const std::string ca = Der(TestSupport::CaCertificateFile());
    const std::string other = Der(TestSupport::OtherCaFile());
    // An empty ca would be skipped like any unparsable entry and make the cases below misleading.
    ASSERT_FALSE(ca.empty());
    const TrustCase cases[] = {
        {"the issuing CA among the roots", {{other, ca}, {}}, 2, true},
        {"the issuing CA only among the intermediates", {{other}, {ca}}, 1, false},
        {"unparsable entries are skipped", {{"not DER", ca, ""}, {"\x30\x03"}}, 1, true},
        {"nothing", {}, 0, false},
    };
    for (const TrustCase& trust : cases) {
        SCOPED_TRACE(trust.what);
        // Each case gets a new store, so anchors from an earlier one cannot help the server pass.
        X509_STORE* store = X509_STORE_new();
        EXPECT_EQ(AddSystemCertificates(store, trust.certificates), trust.added);
        EXPECT_EQ(AcceptsTheServer(store), trust.accepted);
        X509_STORE_free(store);
    }
}

}  // namespace
}  // namespace Velmora::Poco
