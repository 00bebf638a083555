#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

// A timestamp authority for the tests. Its tokens carry a time chosen by the test, so that a
// signature can be dated inside the validity of a signer certificate that has expired since.
namespace TestSupport {

// The RFC 3161 reply (DER) to `query` (a DER TimeStampReq), signed with `key` by `certificate`
// (PEM files) and dated `time` (seconds since 1970). A query it cannot read gets a rejection;
// empty when the reply cannot be made.
std::vector<unsigned char> TimestampReply(const std::vector<unsigned char>& query,
                                          const std::filesystem::path& certificate,
                                          const std::filesystem::path& key, std::int64_t time);

// An HTTP server on 127.0.0.1 at a free port, listening once constructed, that answers every
// POSTed query with TimestampReply (application/timestamp-reply), as timestamp authorities do.
class TimestampServer {
public:
    TimestampServer(std::filesystem::path certificate, std::filesystem::path key,
                    std::int64_t time);
    ~TimestampServer();
    TimestampServer(const TimestampServer&) = delete;
    TimestampServer& operator=(const TimestampServer&) = delete;

    std::string url() const;

private:
    std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace TestSupport
