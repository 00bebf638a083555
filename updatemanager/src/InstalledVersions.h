#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Velmora::UpdateManager {

// What this user's updater knows to be installed, so that no answer of a server can take a
// product back to an older release: per product SKU, the highest version it installed with
// success. Kept in "installed-versions.json" in Velmora/Updater of the user's state folder
// (KnownFolderKind::LocalState), a JSON object of SKU to version text, read up to 64 KiB as a
// record file (JsonRecord): never through a link, replaced whole, never written larger than it
// may be read. Only versions in the one form of a version (IsCanonicalVersion) and SKUs up to
// 256 bytes are kept, so every entry is small. Updaters of several products may record at the
// same moment: each change is made under the record's lock. A record that is there but cannot
// be read (too large, damaged, not an object, the system refuses it) counts as knowing nothing,
// says so in the log, and is left as it is: it may hold other products' versions. Any thread.

// The record's place; nothing when the state folder is not known.
std::optional<std::filesystem::path> InstalledVersionsFile();

// Removes what writes of the record killed on the way left beside it; run at start.
void SweepKilledInstalledVersionsWrites();

// The version recorded for `sku`; empty when none is, or when the entry is no such version.
std::string RecordedInstalledVersion(const std::string& sku);

// Records `version` for `sku`, unless an equal or higher one is recorded already, keeping every
// other product's entry. False, logged, when the SKU or the version is not of a form kept, the
// record cannot be locked or written, would grow past its size, or is there but cannot be read
// (it is then left as it is). What stands at its name without being a file (a link) is replaced.
bool RecordInstalledVersion(const std::string& sku, const std::string& version);

// Why the release `offered` must not be installed for `sku`: the text "the resources server
// offers OFFERED, older than KNOWN installed", KNOWN being the higher of the recorded version
// and the version resource of `productExecutable` (a Windows program carries one; nothing else
// counts). Empty when it may be installed: an equal version may (a product may ask for a
// repair), and so may anything when nothing is known.
std::string RollbackRefusal(const std::string& sku, const std::string& offered,
                            const std::filesystem::path& productExecutable);

}  // namespace Velmora::UpdateManager
