#include "platform/codesign/CodeSignature.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/CodeSigningPolicy.h"
#include "tests/codesign/ByteFiles.h"
#include "tests/codesign/TestPki.h"
#include "tests/support/TemporaryFolder.h"

namespace vorn {
namespace {

using test::readBytes;
using test::signWithTestPki;
using test::TemporaryFolder;
using test::TestCredential;
using test::TestKeyType;
using test::TestKeyUsage;
using test::TestLeafOptions;
using test::TestPki;
using test::writeBytes;

constexpr const char* kIdentifier = "ai.quintrel.VornMac";
constexpr const char* kTeam = "R8KQ2ZT6WN";
constexpr const char* kRequirement
    = R"(anchor configured and identifier "ai.quintrel.VornMac" and certificate leaf[subject.OU] = "R8KQ2ZT6WN")";

std::string runAndCapture(const std::filesystem::path& program, int& status)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((program.string() + " one two").c_str(), "r"), pclose);
    std::string output;
    std::array<char, 256> buffer {};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    status = pclose(pipe.release());
    return output;
}

std::span<const unsigned char, kSignatureTrailerSize> trailerOf(const std::vector<unsigned char>& bytes)
{
    return std::span<const unsigned char, kSignatureTrailerSize>(bytes.data() + bytes.size() - kSignatureTrailerSize,
                                                                 kSignatureTrailerSize);
}

// One PKI for the whole suite: making keys is the slow part. `other` has a root of the
// very same name but its own keys.
class CodeSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pkiDirectory_ = new TemporaryFolder();
        pki_ = new TestPki(pkiDirectory_->path() / "pki");
        other_ = new TestPki(pkiDirectory_->path() / "other");
        hostLeaf_ = new TestCredential(pki_->issueLeaf("host"));
        anchor_ = new TrustAnchor(*TrustAnchor::fromPemFile(pki_->root().certificate));
    }
    static void TearDownTestSuite()
    {
        delete anchor_;
        delete hostLeaf_;
        delete other_;
        delete pki_;
        delete pkiDirectory_;
    }

    // A fresh copy of the test program in this test's directory.
    std::filesystem::path program(const std::string& name = "program") const
    {
        const std::filesystem::path copy = directory_ / name;
        std::filesystem::copy_file(VORN_TEST_PROGRAM, copy);
        return copy;
    }

    std::filesystem::path signedProgram(const std::string& name = "program") const
    {
        const std::filesystem::path file = program(name);
        signWithTestPki(file, kIdentifier, *hostLeaf_, *pki_);
        return file;
    }

    static SignatureVerdict verifyBytes(const std::vector<unsigned char>& bytes, const TrustAnchor* anchor = anchor_)
    {
        return verifyCodeSignature(MemoryCodeFile(bytes), anchor);
    }

    // Signs with a leaf the library's own signer would refuse, by building the block by hand.
    static void appendSignature(const std::filesystem::path& file, const TestCredential& leaf, const TestPki& pki,
                                const std::string& identifier = kIdentifier)
    {
        SigningIdentity signer;
        ossl::Bio keyIn(BIO_new_file(leaf.key.c_str(), "rb"));
        signer.key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
        ossl::Bio certificateIn(BIO_new_file(leaf.certificate.c_str(), "rb"));
        signer.leaf.reset(PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr));
        ossl::Bio chainIn(BIO_new_file(pki.chain().c_str(), "rb"));
        signer.chain.reset(sk_X509_new_null());
        sk_X509_push(signer.chain.get(), PEM_read_bio_X509(chainIn.get(), nullptr, nullptr, nullptr));
        std::vector<unsigned char> bytes = readBytes(file);
        const std::string digest = sha256OfPrefix(MemoryCodeFile(bytes), bytes.size());
        const auto block = makeSignatureBlock(signer, {identifier, digest});
        ASSERT_TRUE(block) << block.error();
        const auto trailer = encodeTrailer({bytes.size(), block->size(), kSignatureFormatVersion, 0});
        bytes.insert(bytes.end(), block->begin(), block->end());
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        writeBytes(file, bytes);
    }

    TemporaryFolder directory_;
    static inline TemporaryFolder* pkiDirectory_ = nullptr;
    static inline TestPki* pki_ = nullptr;
    static inline TestPki* other_ = nullptr;
    static inline TestCredential* hostLeaf_ = nullptr;
    static inline TrustAnchor* anchor_ = nullptr;
};

TEST_F(CodeSignatureTest, OnlyTheHostsOwnSignedCodeMeetsTheRequirement)
{
    const auto policy = CodeSigningPolicy::make(kRequirement, pki_->root().certificate);
    ASSERT_TRUE(policy) << policy.error();
    const TestCredential otherTeam = pki_->issueLeaf("other-team", {.organizationalUnits = {"Q7ZZ2ZT6WN"}});
    const TestCredential strangerLeaf = other_->issueLeaf("stranger");

    const struct {
        std::string name;
        std::function<std::filesystem::path()> make;
        bool isSigned;
        std::string why;  // a piece of the reason it is refused
    } cases[] = {
        {"right identifier and team", [&] { return signedProgram("host"); }, true, ""},
        {"other identifier",
         [&] {
             const auto file = program("other-identifier");
             signWithTestPki(file, "ai.quintrel.VornMacHelper", *hostLeaf_, *pki_);
             return file;
         },
         true, "identifier"},
        {"other OU",
         [&] {
             const auto file = program("other-ou");
             signWithTestPki(file, kIdentifier, otherTeam, *pki_);
             return file;
         },
         true, "subject.OU"},
        {"chain to another root",
         [&] {
             const auto file = program("stranger");
             signWithTestPki(file, kIdentifier, strangerLeaf, *other_);
             return file;
         },
         false, "chain does not end at the anchor"},
        {"unsigned", [&] { return program("unsigned"); }, false, "no signature"},
        {"one byte of the executable changed",
         [&] {
             const auto file = signedProgram("changed");
             auto bytes = readBytes(file);
             bytes[bytes.size() / 3] ^= 0x20;
             writeBytes(file, bytes);
             return file;
         },
         false, "digest mismatch"},
        {"signature moved onto another executable",
         [&] {
             const auto donor = signedProgram("donor");
             auto signedBytes = readBytes(donor);
             const auto trailer = decodeTrailer(trailerOf(signedBytes), signedBytes.size());
             std::vector<unsigned char> moved = readBytes("/bin/true");
             moved.resize(trailer->codeLength, 0);  // even the length matches
             moved.insert(moved.end(), signedBytes.begin() + static_cast<std::ptrdiff_t>(trailer->codeLength), signedBytes.end());
             const auto file = directory_ / "moved";
             writeBytes(file, moved);
             return file;
         },
         false, "digest mismatch"},
        {"truncated",
         [&] {
             const auto file = signedProgram("truncated");
             std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
             return file;
         },
         false, "signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeSigningPolicy::Decision decision = policy->check(c.make());
        EXPECT_EQ(decision.admitted, c.why.empty()) << decision.reason;
        EXPECT_EQ(decision.identity.has_value(), c.isSigned) << decision.reason;
        EXPECT_NE(decision.reason.find(c.why), std::string::npos) << decision.reason;
        EXPECT_EQ(decision.reason.rfind("not signed: ", 0) == 0, !c.isSigned) << decision.reason;
    }
}

TEST_F(CodeSignatureTest, PolicyCannotBeMadeFromABadRequirementOrAnchor)
{
    const auto bundle = directory_ / "bundle.pem";
    auto pem = readBytes(pki_->root().certificate);
    const auto second = readBytes(pki_->intermediate().certificate);
    pem.insert(pem.end(), second.begin(), second.end());
    writeBytes(bundle, pem);
    const struct {
        std::string requirement;
        std::filesystem::path anchor;
        std::string error;
    } cases[] = {
        {"anchor configured or identifier \"x\"", pki_->root().certificate, "does not parse at byte 18"},
        {"", pki_->root().certificate, "does not parse at byte 0"},
        {kRequirement, directory_ / "missing.pem", "missing.pem: cannot read it"},
        {kRequirement, directory_.path(), "not a regular file"},
        {kRequirement, "/dev/zero", "not a regular file"},
        {kRequirement, pki_->root().key, "no certificate"},
        {kRequirement, bundle, "more than one certificate"},
    };
    for (const auto& c : cases) {
        const auto policy = CodeSigningPolicy::make(c.requirement, c.anchor);
        ASSERT_FALSE(policy) << c.error;
        EXPECT_NE(policy.error().find(c.error), std::string::npos) << policy.error();
    }
}

TEST_F(CodeSignatureTest, VerifiedIdentityNamesIdentifierTeamAndLeaf)
{
    const SignatureVerdict verdict = verifyCodeSignature(signedProgram(), anchor_);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_TRUE(verdict->anchored);
    EXPECT_EQ(verdict->identifier, kIdentifier);
    EXPECT_EQ(verdict->teamIdentifier, kTeam);
    EXPECT_EQ(verdict->leafSubject, "CN=Vorn Test Signer,OU=R8KQ2ZT6WN,O=Vorn Test");

    // Without an anchor the signature still holds, but nothing vouches for the chain.
    const SignatureVerdict unanchored = verifyCodeSignature(directory_ / "program", nullptr);
    ASSERT_TRUE(unanchored) << unanchored.error();
    EXPECT_FALSE(unanchored->anchored);
    EXPECT_FALSE(evaluateCodeRequirement(*parseCodeRequirement(kRequirement).requirement, *unanchored).met);
}

TEST_F(CodeSignatureTest, SignedProgramStillRuns)
{
    const auto file = signedProgram();
    int status = -1;
    EXPECT_EQ(runAndCapture(file, status), "signed program ran with 2 arguments\none\ntwo\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::status(file).permissions() == std::filesystem::status(VORN_TEST_PROGRAM).permissions());
}

TEST_F(CodeSignatureTest, EveryByteOfTheSignatureMatters)
{
    const std::vector<unsigned char> bytes = readBytes(signedProgram());
    const std::uint64_t codeLength = decodeTrailer(trailerOf(bytes), bytes.size())->codeLength;
    ASSERT_TRUE(verifyBytes(bytes));
    // Every byte of block and trailer, in two bit positions; the code is sampled, since
    // the digest covers it as a whole.
    std::vector<std::size_t> positions;
    for (std::size_t i = codeLength; i < bytes.size(); ++i)
        positions.push_back(i);
    for (std::size_t i = 0; i < codeLength; i += 997)
        positions.push_back(i);
    positions.push_back(codeLength - 1);
    for (const std::size_t position : positions) {
        for (const unsigned char bit : {0x01, 0x80}) {
            std::vector<unsigned char> changed = bytes;
            changed[position] ^= bit;
            const SignatureVerdict verdict = verifyBytes(changed);
            EXPECT_FALSE(verdict) << "byte " << position << " of " << bytes.size();
            EXPECT_FALSE(verdict.error().empty());
        }
    }
}

TEST_F(CodeSignatureTest, EveryTruncationIsNotSigned)
{
    const std::vector<unsigned char> bytes = readBytes(signedProgram());
    const std::uint64_t codeLength = decodeTrailer(trailerOf(bytes), bytes.size())->codeLength;
    for (std::size_t length = 0; length < bytes.size(); length += length + 1 < codeLength ? 211 : 1) {
        const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(verifyBytes(cut)) << length;
    }
}

TEST_F(CodeSignatureTest, HostileTrailersAreRefusedWithAReason)
{
    const std::vector<unsigned char> code(100, 0x90);
    const auto withTrailer = [&](std::vector<unsigned char> block, SignatureTrailer trailer) {
        std::vector<unsigned char> file = code;
        file.insert(file.end(), block.begin(), block.end());
        const auto tail = encodeTrailer(trailer);
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    const std::vector<unsigned char> junk(64, 0x30);
    const struct {
        std::string name;
        std::vector<unsigned char> file;
        std::string reason;
    } cases[] = {
        {"empty file", {}, "no signature"},
        {"only a magic", std::vector<unsigned char>(kSignatureMagic.begin(), kSignatureMagic.end()), "no signature"},
        {"block pointing past the start", withTrailer(junk, {100, 1000, 1, 0}), "does not match the file's size"},
        {"code length beyond the file", withTrailer(junk, {~0ull - 10, 64, 1, 0}), "does not match the file's size"},
        {"block length that wraps", withTrailer(junk, {100, ~0ull, 1, 0}), "impossible block length"},
        {"empty block", withTrailer({}, {100, 0, 1, 0}), "impossible block length"},
        {"block larger than any signature",
         withTrailer(std::vector<unsigned char>(kMaxSignatureBlockSize + 1, 0), {100, kMaxSignatureBlockSize + 1, 1, 0}),
         "impossible block length"},
        {"other format version", withTrailer(junk, {100, 64, 2, 0}), "unsupported signature format version 2"},
        {"reserved field used", withTrailer(junk, {100, 64, 1, 7}), "unsupported signature format"},
        {"block that is not CMS", withTrailer(junk, {100, 64, 1, 0}), "not a CMS structure"},
    };
    for (const auto& c : cases) {
        const SignatureVerdict verdict = verifyBytes(c.file);
        EXPECT_FALSE(verdict) << c.name;
        EXPECT_NE(verdict.error().find(c.reason), std::string::npos) << c.name << ": " << verdict.error();
    }
}

TEST_F(CodeSignatureTest, SigningCertificateRulesAreEnforced)
{
    const struct {
        std::string name;
        TestLeafOptions options;
        const TestPki* pki;
        bool isSigned;
        std::string reasonOrTeam;  // the reason when refused, the team otherwise
    } cases[] = {
        {"RSA key", {.keyType = TestKeyType::rsa}, pki_, true, kTeam},
        {"no extended key usage at all", {.usage = TestKeyUsage::none}, pki_, true, kTeam},
        {"server certificate", {.usage = TestKeyUsage::serverAuth}, pki_, false, "may not sign code"},
        {"expired", {.notBeforeOffset = -7200, .notAfterOffset = -3600}, pki_, false, "certificate has expired"},
        {"not yet valid", {.notBeforeOffset = 3600, .notAfterOffset = 7200}, pki_, false, "not yet valid"},
        {"root look-alike", {}, other_, false, "chain does not end at the anchor"},
        {"no OU", {.organizationalUnits = {}}, pki_, true, ""},
        {"two OUs", {.organizationalUnits = {kTeam, "SECONDTEAM"}}, pki_, true, ""},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestCredential leaf = c.pki->issueLeaf("case" + std::to_string(count), c.options);
        const auto file = program("case" + std::to_string(count++));
        appendSignature(file, leaf, *c.pki);
        const SignatureVerdict verdict = verifyCodeSignature(file, anchor_);
        ASSERT_EQ(verdict.has_value(), c.isSigned) << verdict.error();
        if (!c.isSigned)
            EXPECT_NE(verdict.error().find(c.reasonOrTeam), std::string::npos) << verdict.error();
        else if (c.reasonOrTeam.empty())
            EXPECT_FALSE(verdict->teamIdentifier);
        else
            EXPECT_EQ(verdict->teamIdentifier, c.reasonOrTeam);
    }
}

TEST_F(CodeSignatureTest, ChainMustBeCompleteAndCarryNothingElse)
{
    const auto withChain = [&](const std::string& name, const std::vector<std::filesystem::path>& parts) {
        const auto chainFile = directory_ / (name + ".chain.pem");
        std::vector<unsigned char> pem;
        for (const auto& part : parts) {
            const auto bytes = readBytes(part);
            pem.insert(pem.end(), bytes.begin(), bytes.end());
        }
        writeBytes(chainFile, pem);
        const auto file = program(name);
        const auto signer = loadSigningIdentity(hostLeaf_->key, hostLeaf_->certificate,
                                                parts.empty() ? std::nullopt : std::optional(chainFile));
        EXPECT_TRUE(signer) << signer.error();
        if (signer) {
            const auto done = signCodeFile(file, kIdentifier, *signer);
            EXPECT_TRUE(done) << done.error();
        }
        return verifyCodeSignature(file, anchor_);
    };
    EXPECT_TRUE(withChain("with-root", {pki_->chain(), pki_->root().certificate}));
    EXPECT_TRUE(withChain("leaf-repeated", {hostLeaf_->certificate, pki_->chain()}));
    const SignatureVerdict noIntermediate = withChain("no-intermediate", {});
    EXPECT_FALSE(noIntermediate);
    EXPECT_NE(noIntermediate.error().find("chain does not end at the anchor"), std::string::npos);
    const SignatureVerdict stowaway = withChain("stowaway", {pki_->chain(), other_->root().certificate});
    EXPECT_FALSE(stowaway);
    EXPECT_NE(stowaway.error().find("outside its chain"), std::string::npos) << stowaway.error();

    // The anchor is whatever certificate is configured, a root or not.
    const auto intermediateAnchor = TrustAnchor::fromPemFile(pki_->intermediate().certificate);
    ASSERT_TRUE(intermediateAnchor) << intermediateAnchor.error();
    EXPECT_TRUE(verifyCodeSignature(signedProgram(), &*intermediateAnchor));
}

TEST_F(CodeSignatureTest, DescriptorIsVerifiedAsOpenedEvenIfThePathChanges)
{
    const auto file = signedProgram();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Another file takes the path; the descriptor still names the signed one.
    std::filesystem::copy_file(VORN_TEST_PROGRAM, directory_ / "replacement");
    std::filesystem::rename(directory_ / "replacement", file);
    EXPECT_FALSE(verifyCodeSignature(file, anchor_));
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    const SignatureVerdict verdict = verifyCodeSignature(fd, anchor_);
    EXPECT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5) << "the caller's file offset is left alone";
    close(fd);

    const int directory = open(directory_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_NE(verifyCodeSignature(directory, anchor_).error().find("not a regular file"), std::string::npos);
    close(directory);
    EXPECT_NE(verifyCodeSignature(directory_ / "missing", anchor_).error().find("cannot open"), std::string::npos);
}

TEST_F(CodeSignatureTest, SigningAgainReplacesTheEarlierSignature)
{
    const auto original = readBytes(program("fresh"));
    const auto file = signedProgram("resigned");
    signWithTestPki(file, "ai.quintrel.Second", *hostLeaf_, *pki_);
    const auto bytes = readBytes(file);
    const auto trailer = decodeTrailer(trailerOf(bytes), bytes.size());
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->codeLength, original.size()) << "one signature, not two";
    EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin())) << "the code is kept byte for byte";
    const SignatureVerdict verdict = verifyCodeSignature(file, anchor_);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(verdict->identifier, "ai.quintrel.Second");
}

TEST_F(CodeSignatureTest, FailedSigningLeavesTheFileAsItWas)
{
    // A file that ends in our magic but no sound trailer: signing would hide what it is.
    const auto file = signedProgram("damaged");
    auto bytes = readBytes(file);
    bytes[bytes.size() - 20] ^= 0x01;  // the block length
    writeBytes(file, bytes);
    const auto signer = loadSigningIdentity(hostLeaf_->key, hostLeaf_->certificate, pki_->chain());
    ASSERT_TRUE(signer) << signer.error();
    const auto overDamaged = signCodeFile(file, kIdentifier, *signer);
    ASSERT_FALSE(overDamaged);
    EXPECT_NE(overDamaged.error().find("damaged signature"), std::string::npos) << overDamaged.error();
    EXPECT_FALSE(signCodeFile(file, "has space", *signer));
    EXPECT_EQ(readBytes(file), bytes);
    EXPECT_FALSE(signCodeFile(directory_ / "missing", kIdentifier, *signer));
    // Nothing is left behind next to it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory_.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(CodeSignatureTest, DescriptionShowsWhatTheBlockClaimsEvenWhenBroken)
{
    const auto file = signedProgram();
    auto bytes = readBytes(file);
    bytes[10] ^= 0x01;
    const Result<SignatureDescription> read = describeCodeSignature(MemoryCodeFile(bytes));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->identifier, kIdentifier);
    EXPECT_EQ(read->teamIdentifier, kTeam);
    EXPECT_EQ(read->recordedDigest,
              sha256OfPrefix(MemoryCodeFile(readBytes(VORN_TEST_PROGRAM)), std::filesystem::file_size(VORN_TEST_PROGRAM)));
    EXPECT_EQ(read->certificateSubjects.size(), 2u);
    EXPECT_FALSE(verifyBytes(bytes, nullptr));
}

}  // namespace
}  // namespace vorn
