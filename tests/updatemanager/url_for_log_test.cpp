#include <gtest/gtest.h>

#include "updatemanager/src/download/UrlForLog.h"

namespace Velmora::UpdateManager {
namespace {

TEST(UrlForLogTest, HidesThePasswordAndEveryQueryValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@host/x", "https://user:***@host/x"},
        {"https://user@host/x", "https://user@host/x"},
        {"http://host/setup.exe", "http://host/setup.exe"},
        {"http://host/x?a=1&b=two", "http://host/x?a=***&b=***"},
        // A piece without "=" may be the secret itself.
        {"http://host/x?s3cr3t&a=", "http://host/x?***&a=***"},
        {"http://u:p@host/x?sig=abc#part", "http://u:***@host/x?sig=***#part"},
        {"http://host/x?", "http://host/x?"},
        {"u:p@host:8080/x?k=v", "u:***@host:8080/x?k=***"},
        // A request target, as the request line carries it.
        {"/files/setup.exe?token=abc", "/files/setup.exe?token=***"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(UrlForLog(url), shown) << url;
}

}  // namespace
}  // namespace Velmora::UpdateManager
