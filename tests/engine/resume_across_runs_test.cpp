// A download broken off in one run (a kill, a closed window, a reboot) goes on in the next from
// where it stopped, as long as the file beside it records that it is a part of the same file and
// the server still has that version (If-Range); otherwise it starts afresh.
#include "EngineTestSupport.h"
#include "updatemanager/src/download/FileChecks.h"

namespace EngineTests {
namespace {

const ProductKey synth{"synth", "soft"};
constexpr std::int64_t resumeOverlap = 32768;

Behaviour Tagged(const std::string& etag) {
    Behaviour behaviour;
    behaviour.headers = {{"ETag", etag}};
    return behaviour;
}

struct NextRun {
    std::string name;
    bool republished;    // other bytes, announced by the answer
    std::string etag;    // of the file the server has then
    bool recordRemoved;  // the record beside the partial file is gone
    bool askedForRest;   // the second request asks for the rest, if the version is the same
    bool gotRest;        // and the server sends only the rest
    bool serverIgnoresCondition = false;  // it sends a range of its other version
};

class ResumeAcrossRunsTest : public EngineTest, public testing::WithParamInterface<NextRun> {
protected:
    const std::filesystem::path file = downloads / "synth.bin";
};

TEST_P(ResumeAcrossRunsTest, BrokenOffDownloadGoesOnOnlyFromTheSameFile) {
    const NextRun& next = GetParam();
    const std::string first = RandomBody(200000);
    Behaviour cutOff = Tagged("\"v1\"");
    cutOff.closeAfterBytes = 80000;  // 40 %
    Publish("synth", "2.0", "synth.bin", first, cutOff);
    RunUntilTheDownloadEnds(synth);
    ASSERT_EQ(Status(synth), ProductStatus::DownloadInterrupted);
    const std::int64_t partial = GetFileSizeOrZero(file);
    ASSERT_GT(partial, resumeOverlap);
    if (next.recordRemoved) std::filesystem::remove(std::filesystem::path(file) += ".partial");

    const std::string second = next.republished ? RandomBody(150000) : first;
    Behaviour nextServer = Tagged(next.etag);
    nextServer.ignoreIfRange = next.serverIgnoresCondition;
    Publish("synth", next.republished ? "2.1" : "2.0", "synth.bin", second, nextServer);
    RunUntilTheDownloadEnds(synth);
    EXPECT_EQ(Status(synth), ProductStatus::InstallerAvailable);
    EXPECT_EQ(ReadFile(file), second);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file) += ".partial"));

    const auto requests = RequestsFor("/files/synth.bin");
    // A range of another version is thrown away and the whole file asked for.
    ASSERT_EQ(requests.size(), next.serverIgnoresCondition ? 3u : 2u);
    const auto& headers = requests[1].headers;
    if (!next.askedForRest) {
        EXPECT_EQ(headers.count("range"), 0u);
        return;
    }
    EXPECT_EQ(headers.at("range"), "bytes=" + std::to_string(partial - resumeOverlap) + "-");
    EXPECT_EQ(headers.at("if-range"), "\"v1\"");
    EXPECT_EQ(LogLinesWith("The server sent the whole file").size(),
              next.gotRest || next.serverIgnoresCondition ? 0u : 1u);
    EXPECT_EQ(LogLinesWith("part of another version").size(),
              next.serverIgnoresCondition ? 1u : 0u);
    if (next.serverIgnoresCondition) {
        EXPECT_EQ(requests[2].headers.count("range"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeAcrossRunsTest,
    testing::Values(NextRun{"Unchanged", false, "\"v1\"", false, true, true},
                    NextRun{"Republished", true, "\"v2\"", false, false, false},
                    NextRun{"SameAnswerNewVersionOnTheServer", false, "\"v2\"", false, true, false},
                    NextRun{"RecordMissing", false, "\"v1\"", true, false, false},
                    NextRun{"ServerIgnoresTheCondition", false, "\"v2\"", false, true, false,
                            true}),
    [](const testing::TestParamInfo<NextRun>& info) { return info.param.name; });

}  // namespace
}  // namespace EngineTests
