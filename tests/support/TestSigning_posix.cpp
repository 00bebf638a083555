/*
 * Builds one argument string for the signing script, runs it through env and takes exit code 0 as
 * success.
 */
#include <string>

#include "platform/processes/process.h"
#include "tests/support/TestSigning.h"

namespace TestSupport {
namespace {

// Keeps a value with spaces together as one argument. The URL comes through here too, converted to
// a path, which leaves its text unchanged on POSIX.
std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

// The suites sign with the real script, so they test it too.
bool SignForTests(const std::filesystem::path& file, const std::filesystem::path& key,
                  const std::filesystem::path& certificate, const std::string& timestampUrl,
                  const std::optional<Velmora::Trust::ReleaseBinding>& binding) {
    const std::filesystem::path script =
        std::filesystem::path(SOURCE_DIR) / "scripts" / "sign-installer";
    // The option brings its own trailing space, so leaving it out adds no empty argument.
    const std::string timestamp =
        timestampUrl.empty() ? "" : "--timestamp " + Quoted(timestampUrl) + " ";
    const std::string release = binding ? "--product " + Quoted(binding->product) + " --version " +
                                              Quoted(binding->version) + " "
                                        : "";
    // The options come before the three positional arguments, whose order is file, key,
    // certificate. env sets the tool's path for this one run without changing the test process's
    // own environment.
    return Velmora::Platform::RunAndWait(
               "/usr/bin/env", "env CMS_SIGNATURE_TOOL=" + Quoted(CMS_SIGNATURE_TOOL) + " bash " +
                                   Quoted(script) + " " + release + timestamp + Quoted(file) + " " +
                                   Quoted(key) + " " + Quoted(certificate)) == 0;
}

}  // namespace TestSupport
