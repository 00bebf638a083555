#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>

namespace {

// On Windows, a folder the TLS library names by itself that a standard user could create (on the
// build machine's path, say) would let that user plant certificates, a configuration or engines.
TEST(TlsLibraryWinTest, BuiltInFoldersAreOnesOnlyAdministratorsWrite) {
    const std::string systemFolder = "C:/Program Files/Common Files/SSL";
    for (const char* folder :
         {X509_get_default_cert_area(), X509_get_default_cert_file(), X509_get_default_cert_dir(),
          OPENSSL_info(OPENSSL_INFO_CONFIG_DIR), OPENSSL_info(OPENSSL_INFO_ENGINES_DIR),
          OPENSSL_info(OPENSSL_INFO_MODULES_DIR)}) {
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(std::string(folder).rfind(systemFolder, 0), 0u) << folder;
    }
}

}  // namespace
