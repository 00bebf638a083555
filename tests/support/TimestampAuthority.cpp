/*
 * Answers timestamp queries over HTTP by building and signing each reply with OpenSSL. The server
 * asks the factory for a handler per request, and the handler passes the body to TimestampReply
 * together with the certificate, key and time the factory holds. TimestampReply loads the PEM
 * files and sets up a new signing context on each call, so concurrent requests share no OpenSSL
 * objects made here.
 */
#include "tests/support/TimestampAuthority.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <istream>
#include <utility>

namespace TestSupport {
namespace {

// A query holds a digest and a few flags; this is plenty.
constexpr std::streamsize kMaxQuerySize = 64 * 1024;

// Makes an OpenSSL free function part of the type, so an Owned pointer needs no deleter argument
// and frees its object on every return path.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

// OpenSSL calls this for the time of a token in place of reading the clock. data points to the
// seconds given to TimestampReply; returning 1 reports success.
int FixedTime(TS_RESP_CTX*, void* data, long* seconds, long* microseconds) {
    *seconds = static_cast<long>(*static_cast<const std::int64_t*>(data));
    *microseconds = 0;
    return 1;
}

// Null when the file cannot be opened. BIO_free_all fits Freer because it returns void, which
// BIO_free does not.
Owned<BIO, BIO_free_all> OpenForReading(const std::filesystem::path& file) {
    return Owned<BIO, BIO_free_all>(BIO_new_file(file.u8string().c_str(), "rb"));
}

class QueryHandler : public Poco::Net::HTTPRequestHandler {
public:
    QueryHandler(const std::filesystem::path& certificate, const std::filesystem::path& key,
                 std::int64_t time)
        : certificate_(certificate), key_(key), time_(time) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        std::vector<unsigned char> query(kMaxQuerySize);
        // Reads until the body ends or the buffer is full; gcount then gives the real length.
        // Bytes past the limit are left out, so an oversized query is cut short.
        request.stream().read(reinterpret_cast<char*>(query.data()), kMaxQuerySize);
        query.resize(static_cast<std::size_t>(request.stream().gcount()));
        const std::vector<unsigned char> reply = TimestampReply(query, certificate_, key_, time_);
        // The status is 400 both for a method other than POST and for a reply that could not be
        // made, such as when a PEM file is missing. A rejection made by OpenSSL is not empty and
        // goes out as a normal reply.
        if (request.getMethod() != "POST" || reply.empty()) {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.send() << "no timestamp query\n";
            return;
        }
        response.setContentType("application/timestamp-reply");
        response.setContentLength(static_cast<std::streamsize>(reply.size()));
        response.send().write(reinterpret_cast<const char*>(reply.data()),
                              static_cast<std::streamsize>(reply.size()));
    }

private:
    // These refer to the factory's members, so the factory has to outlive its handlers.
    const std::filesystem::path& certificate_;
    const std::filesystem::path& key_;
    std::int64_t time_;
};

class QueryHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    QueryHandlerFactory(std::filesystem::path certificate, std::filesystem::path key,
                        std::int64_t time)
        : certificate_(std::move(certificate)), key_(std::move(key)), time_(time) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
        // The HTTP server takes ownership of the handler and deletes it after the request.
        return new QueryHandler(certificate_, key_, time_);
    }

private:
    std::filesystem::path certificate_;
    std::filesystem::path key_;
    std::int64_t time_;
};

}  // namespace

std::vector<unsigned char> TimestampReply(const std::vector<unsigned char>& query,
                                          const std::filesystem::path& certificate,
                                          const std::filesystem::path& key, std::int64_t time) {
    const auto certificateBio = OpenForReading(certificate);
    const auto keyBio = OpenForReading(key);
    const Owned<X509, X509_free> signer(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
    const Owned<EVP_PKEY, EVP_PKEY_free> signerKey(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    const Owned<ASN1_OBJECT, ASN1_OBJECT_free> policy(OBJ_txt2obj("1.2.3.4.1", 1));
    const Owned<TS_RESP_CTX, TS_RESP_CTX_free> context(TS_RESP_CTX_new());
    const Owned<BIO, BIO_free_all> queryBio(
        BIO_new_mem_buf(query.data(), static_cast<int>(query.size())));
    // The null checks come first, so no setter sees a missing object. OpenSSL also refuses a
    // signer certificate that is not meant for timestamping, which ends here with an empty result.
    if (!signer || !signerKey || !policy || !context || !queryBio ||
        TS_RESP_CTX_set_signer_cert(context.get(), signer.get()) != 1 ||
        TS_RESP_CTX_set_signer_key(context.get(), signerKey.get()) != 1 ||
        TS_RESP_CTX_set_signer_digest(context.get(), EVP_sha256()) != 1 ||
        TS_RESP_CTX_set_def_policy(context.get(), policy.get()) != 1) {
        return {};
    }
    // A query whose digest is not in this list gets a rejection from OpenSSL, not an empty result.
    for (const EVP_MD* digest : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
        if (TS_RESP_CTX_add_md(context.get(), digest) != 1) return {};
    }
    // The context keeps the address of the local parameter, which works because the response is
    // created before this function returns.
    TS_RESP_CTX_set_time_cb(context.get(), FixedTime, &time);
    const Owned<TS_RESP, TS_RESP_free> reply(
        TS_RESP_create_response(context.get(), queryBio.get()));
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it must be released with
    // OPENSSL_free. If there is no reply or encoding fails, the size is not positive and the
    // vector comes out empty.
    const int size = reply ? i2d_TS_RESP(reply.get(), &der) : 0;
    std::vector<unsigned char> bytes(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

TimestampServer::TimestampServer(std::filesystem::path certificate, std::filesystem::path key,
                                 std::int64_t time) {
    // A program linked with the network library statically has to start it itself on Windows
    // (elsewhere this does nothing). Once is enough: the count is never taken back.
    static const bool networkStarted = [] {
        Poco::Net::initializeNetwork();
        return true;
    }();
    (void)networkStarted;
    // Port 0 picks a free port. The socket listens from here on, so a client that connects before
    // start() waits in the queue.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The server takes ownership of the factory and the parameters, hence the bare new.
    server_ = std::make_unique<Poco::Net::HTTPServer>(
        new QueryHandlerFactory(std::move(certificate), std::move(key), time), socket,
        new Poco::Net::HTTPServerParams);
    server_->start();
}

// Passing true also breaks off requests still in progress, so a client that keeps its connection
// open does not hold up the end of a test.
TimestampServer::~TimestampServer() { server_->stopAll(true); }

std::string TimestampServer::url() const {
    // The path is only for show: the factory ignores the request's URI and every path is answered
    // alike.
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/tsa";
}

}  // namespace TestSupport
