#pragma once

#include <string>

// The events that the update engine fires; plain values that listeners copy if they keep them.
namespace Velmora::UpdateManager {

// Something about the product changed: its status, its configuration or an installation.
struct ProductChangedEvent {
    std::string productId;
    std::string productType;
};

// The set of products, or their information, was updated.
struct ProductListChangedEvent {};

struct DownloadProgressEvent {
    std::string productId;
    std::string productType;
    double progress = 0.0;
    bool finished = false;
    bool interrupted = false;
};

// The install thread is done with the product; uninstall tells an uninstallation apart.
struct InstallFinishedEvent {
    std::string productId;
    std::string productType;
    bool success = false;
    bool uninstall = false;
};

}  // namespace Velmora::UpdateManager
