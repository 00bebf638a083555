#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/formats/bounded_reader.h"

namespace Velmora::Platform {

// The headers of a PE image (PE32 or PE32+) that the readers of its parts need, walked by hand:
// DOS header -> PE signature -> file header -> optional header's data directories -> section
// table. Every number read is bounded by the file's size.
struct PeImage {
    // A range the optional header names by its data directory entry (an RVA, except for the
    // certificate table, whose address is a file offset).
    struct Directory {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
    };
    struct Section {
        std::uint32_t virtualAddress = 0;
        std::uint32_t extent = 0;  // bytes present both in the file and in the loaded image
        std::uint32_t fileOffset = 0;
    };

    // Only the entries that lie within the optional header and within its count.
    std::vector<Directory> directories;
    std::vector<Section> sections;
};

// Indices of the data directories the updater reads.
constexpr std::size_t kPeResourceDirectory = 2;
constexpr std::size_t kPeCertificateDirectory = 4;

// What the loader takes for a program: "MZ", and at the offset the DOS header names, the PE
// signature. False also when the file cannot be read.
bool IsPeImage(const BoundedReader& file);

// The headers; nothing when the file is no PE image of either format or they do not fit in it.
std::optional<PeImage> ReadPeImage(const BoundedReader& file);

// The file range of the `size` bytes at `rva`, when they lie in one section's file data.
std::optional<BoundedReader> MapRva(const BoundedReader& file, const PeImage& image,
                                    std::uint32_t rva, std::uint32_t size);

}  // namespace Velmora::Platform
