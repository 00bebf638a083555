/*
 * Checks what is particular to POSIX systems in private folders and lock files: the exact mode of
 * a new folder, the treatment of symbolic links, and marks left behind by processes that have
 * ended. The last needs real processes, so the test forks children and steers them through pipes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/lock_file.h"
#include "platform/files/private_folder.h"
#include "tests/trust/signed_file_test.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;
using PrivateFolderPosixTest = Trust::SignatureTests::CodeSignatureTest;

TEST_F(PrivateFolderPosixTest, ModeIsExactly0700WhateverTheUmask) {
    // The system clears the umask's bits from the mode asked for, so under 0700 or 0777 a plain
    // mkdir with 0700 would give 0000. The folder names carry the mask in decimal: 0022 becomes
    // "umask18".
    for (const mode_t mask : {0000, 0022, 0077, 0700, 0777}) {
        const mode_t saved = umask(mask);
        const fs::path made = folder / ("umask" + std::to_string(mask));
        const std::optional<SystemError> error = CreatePrivateFolder(made);
        // The umask belongs to the whole process, so it is put back before any ASSERT can leave
        // the test.
        umask(saved);
        ASSERT_FALSE(error) << mask << ": " << ErrorText(*error);
        struct stat status {};
        // lstat reports on a link itself, so a link to a folder would not pass. The mask 07777
        // also takes in the set-id and sticky bits.
        ASSERT_EQ(lstat(made.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u) << "umask " << mask;
    }
}

TEST_F(PrivateFolderPosixTest, LinksAreNeverFollowed) {
    fs::create_directory(folder / "outside");
    std::ofstream(folder / "outside" / "kept") << "x";
    fs::create_directory_symlink(folder / "outside", folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    for (const char* name : {"link", "dangling"}) {
        const std::optional<SystemError> error = CreatePrivateFolder(folder / name);
        ASSERT_TRUE(error) << name;
        EXPECT_TRUE(IsAlreadyExisting(*error)) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "nowhere"));

    fs::create_directory(folder / "tree");
    fs::create_directory_symlink(folder / "outside", folder / "tree" / "link");
    // The result is an optional error, so false means success: the link goes and its target stays.
    EXPECT_FALSE(RemoveFolderTree(folder / "tree"));
    EXPECT_FALSE(fs::exists(folder / "tree"));
    EXPECT_TRUE(fs::exists(folder / "outside" / "kept"));
}

// A process that ends, however it ends, lets go of its mark, which the file outlives; one that
// lives keeps it.
TEST_F(PrivateFolderPosixTest, MarkOfAnEndedProcessCanBeTakenAndOneOfALiveProcessCannot) {
    const fs::path ended = folder / "ended.lock";
    const fs::path living = folder / "living.lock";
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // Makes the mark, says so, and ends without letting go itself: at once, or once released.
    auto child = [&](const fs::path& mark, bool waits) {
        const pid_t pid = fork();
        if (pid == 0) {
            // release() gives up ownership without running the destructor, which would delete the
            // mark; _exit then ends the child without cleanup, leaving the rest to the system.
            const char made = LockFile::CreateNew(mark).release() != nullptr ? 'y' : 'n';
            char byte = 0;
            if (write(ready[1], &made, 1) != 1 || (waits && read(release[0], &byte, 1) != 1)) {
                _exit(2);
            }
            _exit(0);
        }
        char made = 0;
        // Blocks until the child has reported, so the mark exists before the parent goes on.
        EXPECT_EQ(read(ready[0], &made, 1), 1);
        EXPECT_EQ(made, 'y');
        return pid;
    };
    const pid_t first = child(ended, false);
    int status = 0;
    // The first child must have ended before its mark counts as abandoned.
    ASSERT_EQ(waitpid(first, &status, 0), first);
    const pid_t second = child(living, true);

    // The second child is still blocked reading from the release pipe, so it holds its mark.
    EXPECT_FALSE(LockFile::TakeAbandoned(living));
    std::unique_ptr<LockFile> taken = LockFile::TakeAbandoned(ended);
    EXPECT_TRUE(taken);
    taken.reset();
    EXPECT_FALSE(fs::exists(ended));

    ASSERT_EQ(write(release[1], "x", 1), 1);
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(LockFile::TakeAbandoned(living));
    for (const int end : {ready[0], ready[1], release[0], release[1]}) close(end);
}

}  // namespace
}  // namespace Velmora::Platform
