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

// Every signer must be fit for code signing by its own certificate's terms.
bool AllSignersMaySignCode(CMS_ContentInfo* cms) {
    SignersPointer signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) == 0) return false;
    for (int index = 0; index < sk_X509_num(signers.get()); ++index) {
        X509* signer = sk_X509_value(signers.get(), index);
        const std::uint32_t flags = X509_get_extension_flags(signer);
        // Without the extension a certificate would count as fit for every usage.
        if ((flags & EXFLAG_XKUSAGE) == 0 ||
            (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
            return false;
        }
        // A key meant for other work (key agreement, encipherment) must not vouch for code.
        if ((flags & EXFLAG_KUSAGE) != 0 &&
            (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) == 0) {
            return false;
        }
    }
    return true;
}

// SHA-1 and MD5 collisions can be made, so a signature over either proves nothing; only the
// SHA-2 and SHA-3 digests of 256 bits and more are taken.
bool IsStrongDigest(int nid) {
    switch (nid) {
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha3_256:
        case NID_sha3_384:
        case NID_sha3_512:
            return true;
        default:
            return false;
    }
}

int AlgorithmOf(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return OBJ_obj2nid(object);
}

// Both the digest of the content and the one the signature algorithm names, when it names one.
bool AllSignersUseStrongDigests(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms);
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) == 0) return false;
    for (int index = 0; index < sk_CMS_SignerInfo_num(signerInfos); ++index) {
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signerInfos, index), nullptr, nullptr,
                                 &digest, &signature);
        if (digest == nullptr || signature == nullptr || !IsStrongDigest(AlgorithmOf(digest))) {
            return false;
        }
        int signatureDigest = NID_undef;
        int key = NID_undef;
        if (OBJ_find_sigid_algs(AlgorithmOf(signature), &signatureDigest, &key) == 1 &&
            signatureDigest != NID_undef && !IsStrongDigest(signatureDigest)) {
            return false;
        }
    }
    return true;
}

std::optional<AppendedSignature> VerifyOpenFile(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const std::optional<AppendedSignature> layout =
        FindAppendedSignature(descriptor, static_cast<std::uint64_t>(status.st_size));
    if (!layout) return std::nullopt;
    const CmsPointer cms = ReadSignature(descriptor, *layout);
    const StorePointer store = LoadTrustedPublishers();
    FileRange content{descriptor, 0, layout->contentSize};
    const BioPointer contentBio = OpenFileRange(content);
    if (!cms || !store || !contentBio) return std::nullopt;
    if (CMS_verify(cms.get(), nullptr, store.get(), contentBio.get(), nullptr, CMS_BINARY) != 1) {
        return std::nullopt;
    }
    // A digest over less than the whole content, cut short by a read error, proves nothing.
    if (content.next != content.end || !AllSignersMaySignCode(cms.get()) ||
        !AllSignersUseStrongDigests(cms.get())) {
        return std::nullopt;
    }
    return layout;
}

std::optional<std::filesystem::path>& ReplacedTrustedPublishersFile() {
    static std::optional<std::filesystem::path> bundle;
    return bundle;
}

}  // namespace

SignedFile::SignedFile(const std::filesystem::path& file) : path_(file) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer; the type is checked right after.
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    handle_ = descriptor;
    if (descriptor < 0) return;
    const std::optional<AppendedSignature> layout = VerifyOpenFile(descriptor);
    // The reasons of a failed check stay in this thread's OpenSSL error queue, where the next
    // TLS call on the thread would take them for its own.
    ERR_clear_error();
    if (!layout) return;
    contentSize_ = layout->contentSize;
    verified_ = true;
}

SignedFile::~SignedFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::int64_t SignedFile::ReadContent(std::uint64_t offset, char* buffer, std::size_t size) const {
    if (!verified_) return -1;
    if (offset >= contentSize_) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, contentSize_ - offset));
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t got = pread(static_cast<int>(handle_), buffer + done, wanted - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // The content was all there when it was verified; less now means it was cut.
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool VerifyCodeSignature(const std::filesystem::path& file) { return SignedFile(file).verified(); }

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
