#pragma once

#include <memory>
#include <optional>

#include "trust/signed_file.h"
#include "updatemanager/src/install/WorkFolder.h"

namespace Velmora::UpdateManager {

// A downloaded installer is never started where it was downloaded: a program loads libraries
// from its own folder first, and anything may lie beside a download. It runs from a work folder
// "run-N" of its own (WorkFolder) that holds nothing but a copy of it.
class InstallerRunFolder {
public:
    // Copies the verified `download`, through its hold, into a fresh run folder and opens the
    // copy as a SignedFile, which must verify in turn. On failure (logged) program() is null.
    // Runs on the install thread; blocks while it copies.
    explicit InstallerRunFolder(const Trust::SignedFile& download);
    InstallerRunFolder(const InstallerRunFolder&) = delete;
    InstallerRunFolder& operator=(const InstallerRunFolder&) = delete;

    // The copy to run, held open and verified; null when none could be made.
    const Trust::SignedFile* program() const { return copy ? &*copy : nullptr; }

private:
    // In this order, so that the copy, held open, is let go of before its folder goes.
    std::unique_ptr<WorkFolder> folder;
    std::optional<Trust::SignedFile> copy;
};

}  // namespace Velmora::UpdateManager
