#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/appended_signature_posix.h"
#include "platform/code_signature.h"
#include "platform/module.h"

namespace Velmora::Platform {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct SignersFree {
    // The certificates belong to the signature; only the list is ours.
    void operator()(STACK_OF(X509) * signers) const { sk_X509_free(signers); }
};
using BioPointer = std::unique_ptr<BIO, BioFree>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using StorePointer = std::unique_ptr<X509_STORE, StoreFree>;
using SignersPointer = std::unique_ptr<STACK_OF(X509), SignersFree>;

class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& file)
        : descriptor_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// The bytes [next, end) of an open file that a BIO still has to deliver. Installers can be large,
// so the signature's digest is fed from the file piece by piece instead of from memory.
struct FileRange {
    int descriptor;
    std::uint64_t next;
    std::uint64_t end;
};

int ReadFileRange(BIO* bio, char* buffer, std::size_t size, std::size_t* read) {
    auto* range = static_cast<FileRange*>(BIO_get_data(bio));
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, range->end - range->next));
    ssize_t got = 0;
    if (wanted > 0) {
        do {
            got = pread(range->descriptor, buffer, wanted, static_cast<off_t>(range->next));
        } while (got < 0 && errno == EINTR);
    }
    // A read error or a file that shrank ends the data early; the caller sees it in `next`.
    if (got <= 0) {
        *read = 0;
        return 0;
    }
    range->next += static_cast<std::uint64_t>(got);
    *read = static_cast<std::size_t>(got);
    return 1;
}

const BIO_METHOD* FileRangeMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "file range");
        if (made != nullptr) BIO_meth_set_read_ex(made, ReadFileRange);
        return made;
    }();
    return method;
}

// `range` must outlive the BIO.
BioPointer OpenFileRange(FileRange& range) {
    const BIO_METHOD* method = FileRangeMethod();
    BioPointer bio(method != nullptr ? BIO_new(method) : nullptr);
    if (bio) {
        BIO_set_data(bio.get(), &range);
        BIO_set_init(bio.get(), 1);
    }
    return bio;
}

CmsPointer ReadSignature(int descriptor, const AppendedSignature& layout) {
    FileRange range{descriptor, layout.contentSize, layout.contentSize + layout.signatureSize};
    BioPointer bio = OpenFileRange(range);
    if (!bio) return nullptr;
    CmsPointer cms(d2i_CMS_bio(bio.get(), nullptr));
    // Bytes left over mean the length in the trailer does not describe this signature.
    if (range.next != range.end) return nullptr;
    return cms;
}

StorePointer LoadTrustedPublishers() {
    StorePointer store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), TrustedPublishersFile().c_str()) != 1) {
        return nullptr;
    }
    // The default purpose for signed messages demands the e-mail protection usage, which code
    // signing certificates lack; their own usage is checked on the signers afterwards.
    // Any certificate of the bundle may end a chain, so a publisher's own or intermediate
    // certificate can be trusted without its root.
    if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) {
        return nullptr;
    }
    return store;
}

bool AllSignersMaySignCode(CMS_ContentInfo* cms) {
    SignersPointer signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) == 0) return false;
    for (int index = 0; index < sk_X509_num(signers.get()); ++index) {
        X509* signer = sk_X509_value(signers.get(), index);
        // Without the extension a certificate would count as fit for every usage.
        if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
            (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
            return false;
        }
    }
    return true;
}

bool VerifyOpenFile(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const std::optional<AppendedSignature> layout =
        FindAppendedSignature(descriptor, static_cast<std::uint64_t>(status.st_size));
    if (!layout) return false;
    const CmsPointer cms = ReadSignature(descriptor, *layout);
    const StorePointer store = LoadTrustedPublishers();
    FileRange content{descriptor, 0, layout->contentSize};
    const BioPointer contentBio = OpenFileRange(content);
    if (!cms || !store || !contentBio) return false;
    if (CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr, CMS_BINARY) != 1) {
        return false;
    }
    // A digest over less than the whole content, cut short by a read error, proves nothing.
    return content.next == content.end && AllSignersMaySignCode(cms.get());
}

std::optional<std::filesystem::path>& ReplacedTrustedPublishersFile() {
    static std::optional<std::filesystem::path> bundle;
    return bundle;
}

}  // namespace

bool VerifyCodeSignature(const std::filesystem::path& file) {
    const OpenFile opened(file);
    const bool verified = opened.descriptor() >= 0 && VerifyOpenFile(opened.descriptor());
    // The reasons of a failed check stay in this thread's OpenSSL error queue, where the next
    // TLS call on the thread would take them for its own.
    ERR_clear_error();
    return verified;
}

std::filesystem::path TrustedPublishersFile() {
    if (ReplacedTrustedPublishersFile()) return *ReplacedTrustedPublishersFile();
    const std::filesystem::path configured = UPDATER_TRUSTED_PUBLISHERS;
    if (configured.is_absolute()) return configured;
    // Never the working folder: whoever starts the updater chooses that one.
    const std::string module = ModuleFileName();
    if (module.empty()) return {};
    return std::filesystem::path(module).parent_path() / configured;
}

void SetTrustedPublishersFile(const std::filesystem::path& bundle) {
    ReplacedTrustedPublishersFile() = bundle;
}

}  // namespace Velmora::Platform
