/*
 * Signs an executable by building a second file beside it, made of the code bytes, a CMS block and
 * a trailer, and then putting that file in the target's place. The order is fixed by what each
 * step needs: the end of the code must be known before copying, the record needs the digest the
 * copy yields, and the trailer needs the size of the finished block. Loading the key, leaf and
 * chain is a separate step that comes first, so bad credentials are reported before an executable
 * is opened.
 */
#include "platform/codesign/CodeSigner.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Hex.h"
#include "platform/codesign/CodeFile.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"
#include "platform/posix/ReplacementFile.h"

namespace vorn {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Reads errno at the moment it is called, so call it straight after the failed operation, before
// anything else can overwrite the value.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Never prompts: an encrypted key simply fails to load.
int refusePassphrase(char*, int, int, void*)
{
    // A negative result tells OpenSSL that no passphrase is available. Passing no callback at all
    // would let its default one ask on the terminal.
    return -1;
}

// The file's text in memory; the memory is wiped when it goes, since it may hold a key.
class PemText {
public:
    PemText() = default;
    // The BIO that load returns points into text_, so the object must stay where it is; declaring
    // these also rules out implicit moves.
    PemText(const PemText&) = delete;
    PemText& operator=(const PemText&) = delete;
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    ~PemText() { OPENSSL_cleanse(text_.data(), text_.size()); }

    Result<ossl::Bio> load(const std::filesystem::path& path)
    {
        if (Result<void> read = readSmallFile(path, text_); !read)
            return Failure(path.string() + ": " + read.error());
        // A memory BIO made this way reads the buffer in place without copying it, so the PemText
        // must outlive the BIO. Callers declare the PemText first, which makes it the later one to
        // be destroyed.
        return ossl::Bio(BIO_new_mem_buf(text_.data(), static_cast<int>(text_.size())));
    }

private:
    std::string text_;
};

// Copies the first `length` bytes of `source` to `fd` and returns their SHA-256 in hex:
// one pass over the code both hashes and copies it.
Result<std::string> copyAndHash(const CodeFile& source, std::uint64_t length, int fd)
{
    ossl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Failure("cannot compute a digest: " + ossl::takeError());
    std::vector<unsigned char> chunk(kCopyChunk);
    for (std::uint64_t offset = 0; offset < length;) {
        // The last piece is cut to what remains, so nothing past `length`, such as an earlier
        // signature, is copied or hashed. With a length of 150000 the pieces are 65536, 65536 and
        // 18928 bytes.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - offset));
        if (!source.readAt(offset, std::span(chunk.data(), piece)))
            return Failure("cannot read the file (did it change while being signed?)");
        if (!writeAll(fd, chunk.data(), piece))
            return Failure(systemError("cannot write the signed copy"));
        // Hashes the same buffer that was just written, so the digest describes the bytes in the
        // copy even if the source changes during the loop.
        EVP_DigestUpdate(context.get(), chunk.data(), piece);
        offset += piece;
    }
    // The array has room for the largest digest OpenSSL supports; SHA-256 fills 32 bytes of it,
    // and only those are turned into hex.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength);
    return hexText(std::span(digest.data(), digestLength));
}

// How long the code is: everything before an earlier signature, or the whole file.
Result<std::uint64_t> codeLengthOf(const CodeFile& file)
{
    SignatureBlockRead read = readSignatureBlock(file);
    // Stopping at the recorded code length drops the old block and trailer, so signing again
    // replaces a signature instead of stacking a second one on it.
    if (read.block)
        return read.block->trailer.codeLength;
    // The magic is there but the block cannot be read, so where the code ends is unknown. Taking
    // the whole file as code would sign the damaged remains along with it.
    if (read.present)
        return Failure("it ends in a damaged signature (" + read.reason + "); not signing over it");
    return file.size();
}

// The signed copy takes the original's owner when we may set it, and its mode; set-id
// bits only survive when the owner does.
void copyOwnerAndMode(int fd, const struct stat& original)
{
    // The owner is set before the mode because changing the owner can clear set-id bits. A 04755
    // original stays 04755 when fchown succeeds and becomes 0755 when it fails, so a set-id
    // program never ends up running as a different owner.
    const bool sameOwner = fchown(fd, original.st_uid, original.st_gid) == 0;
    fchmod(fd, original.st_mode & (sameOwner ? 07777 : 0777));
}

}  // namespace

// Each input is checked against the ones before it: the leaf must match the key and be allowed to
// sign, and chain certificates are compared with the leaf.
Result<SigningIdentity> loadSigningIdentity(const std::filesystem::path& keyPath, const std::filesystem::path& certificatePath,
                                            const std::optional<std::filesystem::path>& chainPath)
{
    SigningIdentity identity;
    PemText keyText;
    Result<ossl::Bio> keyInput = keyText.load(keyPath);
    if (!keyInput)
        return Failure(keyInput.error());
    identity.key.reset(PEM_read_bio_PrivateKey(keyInput->get(), nullptr, refusePassphrase, nullptr));
    if (!identity.key) {
        // takeError reports the oldest queued error, so one left here would surface later as the
        // cause of an unrelated failure.
        ERR_clear_error();
        return Failure("cannot load the private key from " + keyPath.string() + " (not a PEM private key, or encrypted)");
    }

    PemText certificateText;
    Result<ossl::Bio> certificateInput = certificateText.load(certificatePath);
    if (!certificateInput)
        return Failure(certificateInput.error());
    // Reads just the first certificate in the file; any that follow it are ignored.
    identity.leaf.reset(PEM_read_bio_X509(certificateInput->get(), nullptr, nullptr, nullptr));
    if (!identity.leaf)
        return Failure("cannot load a certificate from " + certificatePath.string() + ": " + ossl::takeError());
    if (X509_check_private_key(identity.leaf.get(), identity.key.get()) != 1) {
        ERR_clear_error();
        return Failure("the private key does not belong to the certificate in " + certificatePath.string());
    }
    if (!maySignCode(identity.leaf.get()))
        return Failure("the certificate in " + certificatePath.string()
            + " may not sign code (it needs extended key usage codeSigning and key usage"
              " digitalSignature, where it has those extensions)");

    // Created even when no chain path is given, so a successfully loaded identity holds an empty
    // stack rather than a null one.
    identity.chain.reset(sk_X509_new_null());
    if (!identity.chain)
        return Failure("out of memory");
    if (!chainPath)
        return identity;
    PemText chainText;
    Result<ossl::Bio> chainInput = chainText.load(*chainPath);
    if (!chainInput)
        return Failure(chainInput.error());
    // A null result means either the end of the file or a certificate that cannot be read; the
    // error queue tells them apart after the loop.
    while (true) {
        ossl::Certificate certificate(PEM_read_bio_X509(chainInput->get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        // The leaf travels once, as the signer's own certificate.
        if (X509_cmp(certificate.get(), identity.leaf.get()) == 0)
            continue;
        if (sk_X509_push(identity.chain.get(), certificate.get()) <= 0)
            return Failure("out of memory");
        // The stack stores the bare pointer and now owns it. Releasing before the push would leak
        // the certificate on failure, and not releasing would free it twice.
        certificate.release();
    }
    // Running out of PEM blocks is itself reported as "no start line", so that reason is the
    // normal end and any other means a damaged entry. A file that holds nothing but the leaf fails
    // too, because the leaf was skipped and the stack is empty.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE || sk_X509_num(identity.chain.get()) == 0)
        return Failure("cannot load the certificates in " + chainPath->string());
    return identity;
}

Result<std::vector<unsigned char>> makeSignatureBlock(const SigningIdentity& signer, const SignedRecord& record)
{
    // The record is line based and decodeRecord applies the same check, so an identifier with a
    // newline, for instance, could never be read back.
    if (!isValidIdentifier(record.identifier))
        return Failure("the identifier must be 1 to 255 visible ASCII characters without spaces");
    const std::string text = encodeRecord(record);
    ossl::Bio content(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // CMS_PARTIAL keeps the structure open so the signer can be added with SHA-256 chosen
    // explicitly; CMS_final then takes in the content and signs. CMS_BINARY stops the newlines
    // being turned into CRLF, which decodeRecord would refuse. Without CMS_DETACHED the record
    // travels inside the block, and CMS_add1_signer adds the leaf certificate.
    ossl::Cms cms(CMS_sign(nullptr, nullptr, signer.chain.get(), nullptr, CMS_PARTIAL | CMS_BINARY));
    if (!content || !cms
        || CMS_add1_signer(cms.get(), signer.leaf.get(), signer.key.get(), EVP_sha256(), CMS_BINARY | CMS_NOSMIMECAP) == nullptr
        || CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return Failure("cannot make the signature: " + ossl::takeError());
    // Starting from null makes OpenSSL allocate the buffer, which is why it is released with
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        return Failure("cannot encode the signature: " + ossl::takeError());
    std::vector<unsigned char> block(der, der + length);
    OPENSSL_free(der);
    // decodeTrailer refuses blocks above the same limit, so a larger one would give a file that
    // cannot be verified.
    if (block.size() > kMaxSignatureBlockSize)
        return Failure("the signature is too large (is the chain file full of certificates?)");
    return block;
}

Result<void> signCodeFile(const std::filesystem::path& path, const std::string& identifier, const SigningIdentity& signer)
{
    std::error_code status;
    // A link is followed so the file it names is signed, not replaced by a copy.
    const std::filesystem::path target = std::filesystem::canonical(path, status);
    if (status)
        return Failure("cannot find " + path.string() + ": " + status.message());
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling one.
    const FileDescriptor sourceFd(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!sourceFd)
        return Failure(systemError("cannot open " + path.string()));
    const auto source = DescriptorCodeFile::fromDescriptor(sourceFd.get());
    if (!source)
        return Failure(source.error());
    struct stat original { };
    fstat(sourceFd.get(), &original);
    const auto codeLength = codeLengthOf(*source);
    if (!codeLength)
        return Failure(codeLength.error());

    // Written beside the target and renamed over it only when whole: a signer stopped half way
    // (SIGINT, SIGTERM, a crash) leaves the original as it was and nothing else behind.
    ReplacementFile signedCopy(target, ".vorn-codesign-");
    if (signedCopy.fd() < 0)
        return Failure(systemError("cannot create a file next to " + path.string()));
    // Leaves the descriptor positioned just after the code, where the block and then the trailer
    // are written.
    const auto digest = copyAndHash(*source, *codeLength, signedCopy.fd());
    if (!digest)
        return Failure(digest.error());
    const auto block = makeSignatureBlock(signer, {identifier, *digest});
    if (!block)
        return Failure(block.error());
    // With 1000 bytes of code and a 1500-byte block the finished file has 2532 bytes, the total
    // decodeTrailer checks these lengths against.
    const auto trailer = encodeTrailer({*codeLength, block->size(), kSignatureFormatVersion, 0});
    if (!writeAll(signedCopy.fd(), block->data(), block->size()) || !writeAll(signedCopy.fd(), trailer.data(), trailer.size()))
        return Failure(systemError("cannot write the signed copy"));
    // Done after the last write, since writing can clear set-id bits, and before the rename, so
    // the target never appears with the temporary file's mode.
    copyOwnerAndMode(signedCopy.fd(), original);
    if (!signedCopy.replaceTarget())
        return Failure(systemError("cannot replace " + path.string()));
    return {};
}

}  // namespace vorn
