/*
 * Names the temporaries of record writes, sweeps up those left behind, and makes users of one
 * record take turns through a lock file beside it. Naming and sweeping share the same mark and
 * digit count, so a change to either constant stops the sweep from recognising files named before
 * it.
 */
#include "platform/files/record_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/files/record_file_temporary.h"
#include "platform/text/utf8_path.h"

namespace Velmora::Platform {

namespace {

const std::string temporaryMark = ".new-";
constexpr std::size_t temporaryDigits = 16;

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether `name` is one WriteRecordFile gives the temporary of a record ending in `ending`.
bool IsTemporaryName(const std::string& name, const std::string& ending) {
    const std::size_t suffix = temporaryMark.size() + temporaryDigits;
    // The length check keeps the subtraction and the compares below in range. An empty ending
    // would fit the temporaries of any record, so it matches nothing.
    if (name.size() < ending.size() + suffix || ending.empty()) return false;
    // For a.rec.new-0123456789abcdef with the ending .rec, 26 characters less 21 put mark at 5:
    // the ending is compared at 1, .new- at 5, and the digits start at 10.
    const std::size_t mark = name.size() - suffix;
    return name.compare(mark - ending.size(), ending.size(), ending) == 0 &&
           name.compare(mark, temporaryMark.size(), temporaryMark) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark + temporaryMark.size()),
                       name.end(), IsLowerHexDigit);
}

}  // namespace

std::filesystem::path NewTemporaryNameFor(const std::filesystem::path& file) {
    static const char digits[] = "0123456789abcdef";
    std::random_device source;
    std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
    std::string suffix = temporaryMark;
    // Four bits a round, lowest first, so 16 rounds use up the 64 bits; a value ending in 0x2f
    // gives digits starting with f2.
    for (std::size_t i = 0; i < temporaryDigits; ++i, value >>= 4) suffix += digits[value & 0xF];
    std::filesystem::path temporary = file;
    return temporary += suffix;
}

void SweepKilledRecordWrites(const std::filesystem::path& folder,
                             const std::string& recordNameEnding) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    // A folder that cannot be listed, or a step that fails, ends the sweep without a report.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (IsTemporaryName(PathToUtf8(entry->path().filename()), recordNameEnding)) {
            RemoveUnlessHeld(entry->path());
        }
    }
}

std::unique_ptr<LockFile> LockRecord(const std::filesystem::path& file) {
    std::filesystem::path lockPath = file;
    lockPath += ".lock";
    // A holder keeps the lock for one read and one write of a small file: waits of a few
    // milliseconds find it free soon, and 10 s is far beyond any disk that still works.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        // Creating covers a free name, taking over covers a file whose holder is gone; when both
        // fail, the next round tries both again.
        if (auto lock = LockFile::CreateNew(lockPath)) return lock;
        if (auto lock = LockFile::TakeAbandoned(lockPath)) return lock;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then stay at 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace Velmora::Platform
