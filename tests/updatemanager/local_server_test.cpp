/*
 * Checks the local HTTP and HTTPS server and the certificates that other tests build on, so that a
 * failure there is not mistaken for a fault in the code under test. A server test sets up a
 * Behaviour, serves ten known bytes under a path, sends requests through a Poco session and
 * compares status, headers and body, and in some cases whether the connection lives on. The last
 * test needs no server: it asks OpenSSL which signer certificate leads to the publisher's CA.
 */
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LocalServer.h"

namespace {

using Poco::Net::HTTPClientSession;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;
using TestSupport::Behaviour;
using TestSupport::LocalServer;

// Each digit equals its own offset, so a body shows at a glance which range was sent: "456789" is
// bytes 4 to 9.
const std::string kContent = "0123456789";

// A plain HTTP client that asks for keep-alive, as the downloader does.
class Session : public HTTPClientSession {
public:
    explicit Session(const LocalServer& server) : HTTPClientSession("127.0.0.1", server.port()) {
        // Poco sessions do not keep connections alive by default. Without this, each request would
        // open a new connection and the check for reuse would fail.
        setKeepAlive(true);
    }
};

// Sends one request and reads the answer's body until it ends, however it ends.
std::string Exchange(HTTPClientSession& session, HTTPRequest& request, HTTPResponse& response) {
    // The body has to be read to its end before the session sends again, or the rest would stand
    // in the way of the next answer. A connection that breaks off just ends the string early.
    session.sendRequest(request);
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return body;
}

std::string Get(HTTPClientSession& session, const std::string& target, HTTPResponse& response) {
    HTTPRequest request(HTTPRequest::HTTP_GET, target, HTTPRequest::HTTP_1_1);
    return Exchange(session, request, response);
}

// True when the server has closed the connection the session used.
bool ServerClosed(HTTPClientSession& session) {
    // A read of 0 bytes means the other side has closed. Call this only after the body has been
    // read, or it takes a byte of it; on a connection still open it waits until the receive
    // timeout.
    char byte = 0;
    return session.socket().receiveBytes(&byte, 1) == 0;
}

struct RangeCase {
    std::string method;
    std::string range;  // empty: no Range header
    int status;
    std::string contentRange;
    std::string body;
    std::int64_t contentLength;
};

TEST(LocalServerTest, ServesRangesOfMemoryAndFileContentOnOneConnection) {
    const std::string file = testing::TempDir() + "local_server_content.bin";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the server is asked for it.
    std::ofstream(file, std::ios::binary) << kContent;
    LocalServer server;
    server.Serve("/memory", kContent);
    server.ServeFile("/file", file);

    // Both ends of a range are inclusive, so 4-9 holds 9 - 4 + 1 = 6 bytes. An end past the
    // content is cut to 9, but a start at 10 lies behind the last byte and gives 416. HEAD
    // announces the length GET would have, with no body.
    const RangeCase cases[] = {
        {"GET", "", 200, "", kContent, 10},
        {"GET", "bytes=4-", 206, "bytes 4-9/10", "456789", 6},
        {"GET", "bytes=2-5", 206, "bytes 2-5/10", "2345", 4},
        {"GET", "bytes=8-100", 206, "bytes 8-9/10", "89", 2},
        {"GET", "bytes=9-", 206, "bytes 9-9/10", "9", 1},
        {"GET", "bytes=10-", 416, "bytes */10", "", 0},
        {"GET", "bytes=-3", 200, "", kContent, 10},  // forms a download never asks for: ignored
        {"HEAD", "", 200, "", "", 10},
        {"HEAD", "bytes=4-", 206, "bytes 4-9/10", "", 6},
    };
    Session session(server);
    // Zero means that no port has been noted yet. A new connection would normally get another
    // local port, so an unchanged one shows that both paths and all their cases share one
    // connection.
    std::uint16_t firstLocalPort = 0;
    for (const std::string path : {"/memory", "/file"}) {
        for (const RangeCase& test : cases) {
            SCOPED_TRACE(path + " " + test.method + " " + test.range);
            HTTPRequest request(test.method, path, HTTPRequest::HTTP_1_1);
            if (!test.range.empty()) request.set("Range", test.range);
            HTTPResponse response;
            EXPECT_EQ(Exchange(session, request, response), test.body);
            EXPECT_EQ(response.getStatus(), test.status);
            EXPECT_EQ(response.get("Content-Range", ""), test.contentRange);
            EXPECT_EQ(response.getContentLength64(), test.contentLength);
            if (firstLocalPort == 0) firstLocalPort = session.socket().address().port();
            EXPECT_EQ(session.socket().address().port(), firstLocalPort) << "connection not reused";
        }
    }
    std::remove(file.c_str());
}

TEST(LocalServerTest, RecordsRequestsAndMatchesTargetsWithoutQueryOrEncoding) {
    LocalServer server;
    // Served under the decoded path. The request below reaches it with %20 for the space and a
    // query, while the record keeps the target as it was sent.
    server.Serve("/dir/a file.txt", "found");
    Session session(server);

    HTTPRequest encoded(HTTPRequest::HTTP_GET, "/dir/a%20file.txt?x=1", HTTPRequest::HTTP_1_1);
    encoded.set("X-Test", "yes");
    HTTPResponse response;
    EXPECT_EQ(Exchange(session, encoded, response), "found");
    Get(session, "/missing", response);
    EXPECT_EQ(response.getStatus(), 404);

    const std::vector<TestSupport::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dir/a%20file.txt?x=1");
    // Header names are recorded in lower case, so "X-Test" has to be looked up as "x-test".
    EXPECT_EQ(requests[0].headers.at("x-test"), "yes");
    EXPECT_EQ(requests[1].target, "/missing");
}

TEST(LocalServerTest, AnswersTheConfiguredStatusWithTheExtraHeaders) {
    LocalServer server;
    Behaviour behaviour;
    behaviour.status = 503;
    behaviour.contentDisposition = "attachment; filename=\"setup.exe\"";
    behaviour.headers = {{"Retry-After", "5"}};
    server.Serve("/busy", kContent, behaviour);
    Session session(server);

    HTTPResponse response;
    // With an error status the body is the status text, not the content given to Serve().
    EXPECT_EQ(Get(session, "/busy", response), "503 Service Unavailable\n");
    EXPECT_EQ(response.getStatus(), 503);
    EXPECT_EQ(response.get("Content-Disposition"), "attachment; filename=\"setup.exe\"");
    EXPECT_EQ(response.get("Retry-After"), "5");
}

TEST(LocalServerTest, RequiresTheConfiguredBasicCredentials) {
    LocalServer server;
    Behaviour behaviour;
    behaviour.user = "user";
    behaviour.password = "secret";
    server.Serve("/private", kContent, behaviour);
    Session session(server);

    const struct {
        const char* password;  // null: no credentials
        int status;
    } cases[] = {{nullptr, 401}, {"wrong", 401}, {"secret", 200}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.password ? test.password : "none");
        HTTPRequest request(HTTPRequest::HTTP_GET, "/private", HTTPRequest::HTTP_1_1);
        if (test.password) {
            // Puts the credentials into the first request, without waiting for a 401 to ask for
            // them.
            Poco::Net::HTTPBasicCredentials("user", test.password).authenticate(request);
        }
        HTTPResponse response;
        const std::string body = Exchange(session, request, response);
        EXPECT_EQ(response.getStatus(), test.status);
        EXPECT_EQ(body == kContent, test.status == 200);
        EXPECT_EQ(response.has("WWW-Authenticate"), test.status == 401);
    }
}

TEST(LocalServerTest, IgnoresTheRangeWhenTold) {
    LocalServer server;
    Behaviour behaviour;
    behaviour.ignoreRange = true;
    server.Serve("/whole", kContent, behaviour);
    Session session(server);

    HTTPRequest request(HTTPRequest::HTTP_GET, "/whole", HTTPRequest::HTTP_1_1);
    request.set("Range", "bytes=4-");
    HTTPResponse response;
    EXPECT_EQ(Exchange(session, request, response), kContent);
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_FALSE(response.has("Content-Range"));
}

TEST(LocalServerTest, CutAnnouncesTheFullLengthThenDropsTheConnection) {
    LocalServer server;
    Behaviour behaviour;
    // Four of ten bytes are sent, yet the headers promise all ten and a connection that stays
    // open. A client can notice the cut only by counting.
    behaviour.closeAfterBytes = 4;
    server.Serve("/cut", kContent, behaviour);
    Session session(server);

    HTTPResponse response;
    EXPECT_EQ(Get(session, "/cut", response), "0123");
    EXPECT_EQ(response.getContentLength64(), 10);
    EXPECT_TRUE(response.getKeepAlive());
    EXPECT_TRUE(ServerClosed(session));
}

TEST(LocalServerTest, BodyWithoutLengthEndsWithTheConnection) {
    LocalServer server;
    Behaviour behaviour;
    // Without a length only the end of the connection marks the end of the body, so the answer
    // cannot be keep-alive.
    behaviour.omitContentLength = true;
    server.Serve("/unsized", kContent, behaviour);
    Session session(server);

    HTTPResponse response;
    EXPECT_EQ(Get(session, "/unsized", response), kContent);
    EXPECT_FALSE(response.hasContentLength());
    EXPECT_FALSE(response.getKeepAlive());
    EXPECT_TRUE(ServerClosed(session));
}

TEST(LocalServerTest, StalledBodyGoesOnAfterTheStall) {
    LocalServer server;
    Behaviour behaviour;
    behaviour.stall = std::chrono::milliseconds(1);
    behaviour.stallAfterBytes = 3;
    server.Serve("/slow", kContent, behaviour);
    Session session(server);

    HTTPResponse response;
    EXPECT_EQ(Get(session, "/slow", response), kContent);
}

TEST(LocalServerTest, DestroyingTheServerEndsAStall) {
    // Held by pointer so that the server can be destroyed while the session is still reading from
    // it.
    auto server = std::make_unique<LocalServer>();
    Behaviour behaviour;
    behaviour.stall = std::chrono::hours(1);
    behaviour.stallAfterBytes = 3;
    server->Serve("/stalled", kContent, behaviour);
    Session session(*server);
    HTTPRequest request(HTTPRequest::HTTP_GET, "/stalled", HTTPRequest::HTTP_1_1);
    // Get() would read to the end and so sit out the hour. Sending and receiving by hand allows a
    // stop after the three bytes sent before the stall.
    session.sendRequest(request);
    HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    char start[3] = {};
    ASSERT_TRUE(body.read(start, sizeof start));
    EXPECT_EQ(std::string(start, sizeof start), "012");

    // Must cut the stall short and drop the connection; otherwise the test would hang here or in
    // the copy below. The other seven bytes never arrive.
    server.reset();
    std::string rest;
    Poco::StreamCopier::copyToString(body, rest);
    EXPECT_EQ(rest, "");
}

// A client that trusts the test CA and checks the host name even on the loopback interface.
Poco::Net::Context::Ptr TrustingClientContext() {
    // In a milder mode Poco skips the host name check for local hosts, and the WrongHost
    // certificate would be accepted. The system's own CAs are not loaded by default, so only the
    // test CA counts.
    return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "",
                                  TestSupport::CaCertificateFile().string(),
                                  Poco::Net::Context::VERIFY_STRICT);
}

TEST(LocalServerTest, HttpsServerPresentsTheCertificateOfItsIdentity) {
    using TestSupport::ServerIdentity;
    const struct {
        ServerIdentity identity;
        bool accepted;
    } cases[] = {{ServerIdentity::Trusted, true},
                 {ServerIdentity::WrongHost, false},
                 {ServerIdentity::Untrusted, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.identity));
        LocalServer server(TestSupport::Scheme::Https, test.identity);
        server.Serve("/secure", kContent);
        EXPECT_EQ(server.Url("/secure"),
                  "https://localhost:" + std::to_string(server.port()) + "/secure");
        Poco::Net::HTTPSClientSession session("localhost", server.port(), TrustingClientContext());
        HTTPResponse response;
        if (test.accepted) {
            EXPECT_EQ(Get(session, "/secure", response), kContent);
        } else {
            // The session connects with its first request, so the failed handshake shows up in
            // Get() and not in the constructor.
            EXPECT_THROW(Get(session, "/secure", response), Poco::Net::SSLException);
        }
    }
}

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;

// Returns null when the file cannot be opened or holds no readable certificate, so callers have to
// check. The file is closed on return in either case.
Certificate ReadCertificate(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.string().c_str(), "r"), &std::fclose);
    return Certificate(in ? PEM_read_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool KeyMatches(X509* certificate, const std::filesystem::path& keyFile) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(keyFile.string().c_str(), "r"),
                                             &std::fclose);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        in ? PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // A key that cannot be read counts as no match. OpenSSL compares the public half of the key
    // with the one in the certificate.
    return key && X509_check_private_key(certificate, key.get()) == 1;
}

TEST(TestCertificatesTest, OnlyTheSignerChainsToThePublisherCa) {
    const Certificate publisherCa = ReadCertificate(TestSupport::PublisherCaFile());
    ASSERT_TRUE(publisherCa);
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), &X509_STORE_free);
    // The store takes its own reference, so publisherCa still frees its certificate as usual.
    ASSERT_TRUE(X509_STORE_add_cert(store.get(), publisherCa.get()));
    // Keeps the verification from asking for a particular use, so that the result turns on the
    // chain.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    const struct {
        std::filesystem::path certificate;
        std::filesystem::path key;
        bool chains;
    } cases[] = {
        {TestSupport::SignerCertificateFile(), TestSupport::SignerKeyFile(), true},
        {TestSupport::UntrustedSignerCertificateFile(), TestSupport::UntrustedSignerKeyFile(),
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.certificate.filename().string());
        const Certificate signer = ReadCertificate(test.certificate);
        ASSERT_TRUE(signer);
        // The key fits for both signers, so the untrusted one is refused for its issuer and not
        // for a mixed-up pair.
        EXPECT_TRUE(KeyMatches(signer.get(), test.key));
        EXPECT_NE(X509_get_extended_key_usage(signer.get()) & XKU_CODE_SIGN, 0u);
        std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(),
                                                                           &X509_STORE_CTX_free);
        // A context serves one verification, hence a new one per certificate. No intermediate
        // certificates are passed, so the store alone has to supply the issuer.
        ASSERT_TRUE(X509_STORE_CTX_init(context.get(), store.get(), signer.get(), nullptr));
        // The call can also return a negative value on an error, so only 1 is taken as a verified
        // chain.
        EXPECT_EQ(X509_verify_cert(context.get()) == 1, test.chains);
    }
}

}  // namespace
