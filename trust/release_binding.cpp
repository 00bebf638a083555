/*
 * Converts a release binding between its text, its DER form and the signed attribute that carries
 * it. Reading goes from the file to a signer's attributes, to the single matching value, through
 * three nested DER elements and finally to the text parser; encoding runs the other way and uses
 * the same parser to test its input. The small DER reader and writer here handle just the lengths
 * and tags this structure needs.
 */
#include "trust/release_binding.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <memory>

#include "platform/formats/pe_image.h"
#include "trust/appended_signature.h"
#include "trust/authenticode_layout.h"
#include "trust/authenticode_signature.h"
#include "trust/openssl_pointers.h"
#include "trust/release_binding_attribute.h"

namespace Velmora::Trust {
namespace {

constexpr unsigned char kSequenceTag = 0x30;
constexpr unsigned char kProgramNameTag = 0xA0;  // [0] EXPLICIT
constexpr unsigned char kAsciiTag = 0x81;        // [1] IMPLICIT IA5String
// A product name and a version fit in far less; this bounds what a log line repeats.
constexpr std::size_t kMaxTextSize = 256;

// One DER element: its tag, and where its content lies within the bytes read.
struct Element {
    unsigned char tag = 0;
    std::size_t contentStart = 0;
    std::size_t contentSize = 0;
    std::size_t end() const { return contentStart + contentSize; }
};

// The element at `at` of `der`, definite length in its shortest form, wholly inside `size`.
std::optional<Element> ReadElement(const unsigned char* der, std::size_t size, std::size_t at) {
    // `at` must not exceed `size`, or the unsigned subtraction would wrap. Callers pass 0 or the
    // content start of an element already found to lie inside the bounds.
    if (size - at < 2) return std::nullopt;
    Element element{der[at], at + 2, der[at + 1]};
    // From 0x80 up, the byte holds the number of length bytes in its low seven bits: 82 01 2C
    // means two bytes, giving 300. A bare 0x80 is the indefinite form and is refused, as are more
    // than two length bytes.
    if (element.contentSize >= 0x80) {
        const std::size_t lengthBytes = element.contentSize & 0x7F;
        if (lengthBytes == 0 || lengthBytes > 2 || size - element.contentStart < lengthBytes ||
            der[element.contentStart] == 0) {
            return std::nullopt;
        }
        element.contentSize = 0;
        for (std::size_t index = 0; index < lengthBytes; ++index) {
            element.contentSize = (element.contentSize << 8) | der[element.contentStart + index];
        }
        element.contentStart += lengthBytes;
        // A length below 128 belongs in the single-byte form, so 81 7F is refused.
        if (element.contentSize < 0x80 || (lengthBytes == 2 && element.contentSize < 0x100)) {
            return std::nullopt;
        }
    }
    // Compared by subtraction, so that no sum has to be formed before the bounds are known.
    if (size - element.contentStart < element.contentSize) return std::nullopt;
    return element;
}

void AppendElement(std::vector<unsigned char>& der, unsigned char tag,
                   const std::vector<unsigned char>& content) {
    der.push_back(tag);
    // Picks the shortest length form, the one ReadElement insists on: 127 becomes 7F, 200 becomes
    // 81 C8 and 256 becomes 82 01 00. Content must stay below 65536 bytes; the text limit keeps it
    // far under that.
    if (content.size() < 0x80) {
        der.push_back(static_cast<unsigned char>(content.size()));
    } else if (content.size() < 0x100) {
        der.insert(der.end(), {0x81, static_cast<unsigned char>(content.size())});
    } else {
        der.insert(der.end(), {0x82, static_cast<unsigned char>(content.size() >> 8),
                               static_cast<unsigned char>(content.size() & 0xFF)});
    }
    der.insert(der.end(), content.begin(), content.end());
}

bool IsPrintableAscii(const std::string& text) {
    for (const char c : text) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
        // 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

const ASN1_OBJECT* ReleaseBindingId() {
    static const ObjectPointer id(OBJ_txt2obj(kReleaseBindingAttribute, 1));
    return id.get();
}

}  // namespace

std::string ReleaseBindingText(const ReleaseBinding& binding) {
    return binding.product + " " + binding.version;
}

std::optional<ReleaseBinding> ParseReleaseBindingText(const std::string& text) {
    // Splits at the last space, so a product may contain spaces: "DEMO Tool 2.0.1" gives "DEMO
    // Tool" and "2.0.1".
    const std::size_t space = text.rfind(' ');
    if (text.size() > kMaxTextSize || !IsPrintableAscii(text) || space == std::string::npos ||
        space == 0 || space + 1 == text.size()) {
        return std::nullopt;
    }
    return ReleaseBinding{text.substr(0, space), text.substr(space + 1)};
}

std::optional<ReleaseBinding> DecodeReleaseBinding(const unsigned char* der, std::size_t size) {
    const std::optional<Element> opusInfo = ReadElement(der, size, 0);
    // The sequence must fill the value exactly; bytes after it are refused.
    if (!opusInfo || opusInfo->tag != kSequenceTag || opusInfo->end() != size) return std::nullopt;
    // The program name comes first when there is one; the link that may follow is not read.
    const std::optional<Element> programName =
        ReadElement(der, opusInfo->end(), opusInfo->contentStart);
    if (!programName || programName->tag != kProgramNameTag) return std::nullopt;
    // Bounded by the end of the enclosing element, not of the buffer, so an inner length cannot
    // reach into what follows the program name.
    const std::optional<Element> name =
        ReadElement(der, programName->end(), programName->contentStart);
    if (!name || name->tag != kAsciiTag || name->end() != programName->end()) return std::nullopt;
    return ParseReleaseBindingText(
        std::string(reinterpret_cast<const char*>(der + name->contentStart), name->contentSize));
}

std::optional<std::vector<unsigned char>> EncodeReleaseBinding(const ReleaseBinding& binding) {
    const std::string text = ReleaseBindingText(binding);
    // Parsing the text back applies the reader's limits and shows that it would recover the same
    // two parts. Product "DEMO" with version "2.0 beta" would come back as "DEMO 2.0" and "beta".
    // A failed parse gives nullopt, which never equals a binding.
    if (binding.version.find(' ') != std::string::npos ||
        ParseReleaseBindingText(text) != binding) {
        return std::nullopt;
    }
    // Built from the inside out, since each header states the size of finished content. "DEMO
    // 2.0.1" is 10 bytes: 81 0A makes it 12, A0 0C makes it 14 and 30 0E makes it 16.
    std::vector<unsigned char> name;
    AppendElement(name, kAsciiTag, std::vector<unsigned char>(text.begin(), text.end()));
    std::vector<unsigned char> programName;
    AppendElement(programName, kProgramNameTag, name);
    std::vector<unsigned char> opusInfo;
    AppendElement(opusInfo, kSequenceTag, programName);
    return opusInfo;
}

std::optional<ReleaseBinding> ReleaseBindingAmong(
    int count, const std::function<const X509_ATTRIBUTE*(int)>& attributeAt) {
    const ASN1_OBJECT* const id = ReleaseBindingId();
    if (id == nullptr) return std::nullopt;
    const X509_ATTRIBUTE* found = nullptr;
    // Continues after a match, because a second binding further on must refuse the whole set.
    for (int index = 0; index < count; ++index) {
        const X509_ATTRIBUTE* attribute = attributeAt(index);
        if (attribute == nullptr) return std::nullopt;
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)), id) != 0) {
            continue;
        }
        // Two bindings would leave it open which one holds.
        if (found != nullptr) return std::nullopt;
        found = attribute;
    }
    if (found == nullptr || X509_ATTRIBUTE_count(found) != 1) return std::nullopt;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(found), 0);
    // The type must be known before `value.sequence` is read from the union. For a sequence
    // OpenSSL keeps the complete encoding there, header included, which is why decoding starts at
    // the outer tag.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
    return DecodeReleaseBinding(
        ASN1_STRING_get0_data(value->value.sequence),
        static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence)));
}

std::optional<ReleaseBinding> ReadReleaseBinding(const Platform::ReadAt& read,
                                                 std::uint64_t fileSize) {
    // The file's form alone decides here, whereas SignedFile takes the Authenticode path only
    // where the system proves program signatures.
    if (Platform::IsPeImage(Platform::BoundedReader(read, fileSize))) {
        const std::optional<AuthenticodeSignature> signature =
            ReadAuthenticodeSignature(read, fileSize);
        // A refused signature and an accepted one that states no binding give the same empty
        // result.
        return signature ? signature->binding : std::nullopt;
    }
    return ReadAppendedReleaseBinding(read, fileSize);
}

}  // namespace Velmora::Trust
