#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <filesystem>
#include <string>

#include "tests/updatemanager/TestFiles.h"

// A catalog folder with real files, and a plain HTTP GET, for the resources server's tests.
namespace ResourcesServerTests {

using UpdateManagerTests::Md5;
using UpdateManagerTests::RandomBody;
using UpdateManagerTests::ReadFile;
using UpdateManagerTests::Sha256;
using UpdateManagerTests::TempFolder;
using UpdateManagerTests::WriteFile;

// Two "soft" products (one with an id, components and notes) and a "firmware" product that
// shares the SKU "DEMO", so that matching by type shows.
inline const std::string kDemoCatalog = R"({ "products": [
  { "type": "soft", "sku": "DEMO", "id": 1234, "name": "Demo Product", "version": "2.0",
    "installer": "files/demo-2.0.sh", "release_notes": "notes/demo-2.0.html",
    "components": [ { "kind": "Effects", "hash": "h1", "file": "files/effects pack.zip" } ] },
  { "type": "soft", "sku": "OTHER", "name": "Other", "version": "1.5",
    "installer": "files/other.sh" },
  { "type": "firmware", "sku": "DEMO", "name": "Demo Firmware", "version": "9.0",
    "installer": "files/firmware.bin", "product_page": "https://example.invalid/demo" } ] })";

struct DemoCatalogFolder {
    DemoCatalogFolder() {
        std::filesystem::create_directories(folder / "files");
        std::filesystem::create_directories(folder / "notes");
        WriteFile(folder / "files/demo-2.0.sh", installer);
        WriteFile(folder / "files/effects pack.zip", component);
        WriteFile(folder / "files/other.sh", "#!/bin/sh\n");
        WriteFile(folder / "files/firmware.bin", RandomBody(300, 3));
        WriteFile(folder / "notes/demo-2.0.html", notes);
        WriteFile(folder / "catalog.json", kDemoCatalog);
    }

    TempFolder folder;
    const std::string installer = RandomBody(200000);
    const std::string component = RandomBody(5000, 11);
    const std::string notes = "<h1>Demo 2.0</h1><p>Faster \"quotes\" & caf\xc3\xa9</p>";
};

struct Reply {
    int status = 0;
    Poco::Net::HTTPResponse response;
    std::string body;
};

// target is sent as given, without any encoding or normalising.
inline Reply Get(Poco::Net::HTTPClientSession& session, const std::string& target,
                 const std::string& range = "") {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!range.empty()) request.set("Range", range);
    session.sendRequest(request);
    Reply reply;
    std::istream& body = session.receiveResponse(reply.response);
    Poco::StreamCopier::copyToString(body, reply.body);
    reply.status = reply.response.getStatus();
    return reply;
}

}  // namespace ResourcesServerTests
