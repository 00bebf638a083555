/*
 * Opens a file, verifies its appended signature and serves the signed content, all through one
 * descriptor, so replacing the file at that path later does not change which file is read. The
 * constructor does the whole verification and sets verified_ last; ReadContent gives out nothing
 * without it, and the destructor closes the descriptor. Failed opens and reads leave a text in
 * accessError_ instead of throwing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/appended_signature.h"
#include "platform/code_signature.h"

namespace Velmora::Platform {
namespace {

std::int64_t ReadAtOffset(int descriptor, std::uint64_t offset, char* buffer, std::size_t size) {
    ssize_t got = 0;
    do {
        // pread takes its own offset and leaves the descriptor's position alone, so reads do not
        // depend on their order.
        got = pread(descriptor, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// The first read that fails leaves its error in readError.
std::optional<AppendedSignature> VerifyOpenFile(int descriptor, int& readError) {
    struct stat status {};
    // Only a regular file has an st_size that can serve as the length of its content.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return VerifyAppendedSignature(
        [descriptor, &readError](std::uint64_t offset, char* buffer, std::size_t size) {
            const std::int64_t got = ReadAtOffset(descriptor, offset, buffer, size);
            // Taken at once, before another call can overwrite errno; later failures do not
            // replace the first.
            if (got < 0 && readError == 0) readError = errno;
            return got;
        },
        static_cast<std::uint64_t>(status.st_size));
}

}  // namespace

SignedFile::SignedFile(const std::filesystem::path& file) : path_(file) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer; the type is checked right after.
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Stored before the test, so that after a failed open the destructor sees a negative handle
    // and closes nothing.
    handle_ = descriptor;
    if (descriptor < 0) {
        accessError_ = DescribeSystemError(static_cast<unsigned long>(errno));
        return;
    }
    int readError = 0;
    const std::optional<AppendedSignature> layout = VerifyOpenFile(descriptor, readError);
    // Tells a file that could not be read from one that was read but did not verify.
    if (readError != 0) accessError_ = DescribeSystemError(static_cast<unsigned long>(readError));
    if (!layout) return;
    contentSize_ = layout->contentSize;
    binding_ = layout->binding;
    verified_ = true;
}

SignedFile::~SignedFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::int64_t SignedFile::ReadContent(std::uint64_t offset, char* buffer, std::size_t size) const {
    if (!verified_) return -1;
    if (offset >= contentSize_) return 0;
    // Stops at the end of the content, so the signature and trailer are not handed out: with 800
    // content bytes, asking for 200 at 700 gives 100, and at 800 gives 0.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, contentSize_ - offset));
    std::size_t done = 0;
    while (done < wanted) {
        const std::int64_t got =
            ReadAtOffset(static_cast<int>(handle_), offset + done, buffer + done, wanted - done);
        // The content was all there when it was verified; less now means it was cut.
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// The temporary closes the file before the caller gets the answer, which therefore describes the
// file only as it was read; to use the content afterwards, keep a SignedFile and read through it.
bool VerifyCodeSignature(const std::filesystem::path& file) { return SignedFile(file).verified(); }

}  // namespace Velmora::Platform
