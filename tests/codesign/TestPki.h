#pragma once

// A throwaway certificate authority for tests that need signed executables: a root, an
// intermediate under it, and as many leaves as a test wants, made with OpenSSL in a
// directory of the test's choosing. Link `vorn_codesign_testpki` to use it from any tests
// folder. Failures throw std::runtime_error, which GoogleTest reports as a failure.

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

struct TestCredential {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;  // PEM, unencrypted
};

enum class TestKeyType { ec, rsa };
enum class TestKeyUsage { codeSigning, serverAuth, none };

struct TestLeafOptions {
    std::string commonName = "Vorn Test Signer";
    // The team identifier is the OU: empty for none, several to make it ambiguous.
    std::vector<std::string> organizationalUnits = {"R8KQ2ZT6WN"};
    // Extended key usage: codeSigning, serverAuth only, or no extension at all.
    TestKeyUsage usage = TestKeyUsage::codeSigning;
    TestKeyType keyType = TestKeyType::ec;
    // Validity relative to now, in seconds; a negative end makes an expired certificate.
    long notBeforeOffset = -3600;
    long notAfterOffset = 86400;
};

class TestPki {
public:
    // Writes root.pem/.key and intermediate.pem/.key into `directory` (created if needed).
    // Two PKIs with the same root name have different keys: a root look-alike.
    explicit TestPki(std::filesystem::path directory, const std::string& rootName = "Vorn Test Root",
                     long validitySeconds = 86400);

    const TestCredential& root() const { return root_; }
    const TestCredential& intermediate() const { return intermediate_; }
    // What `vorn-codesign sign --chain` takes: the intermediate alone.
    const std::filesystem::path& chain() const { return intermediate_.certificate; }

    // A leaf issued by the intermediate, written as <name>.pem and <name>.key.
    TestCredential issueLeaf(const std::string& name, const TestLeafOptions& options = {}) const;

private:
    std::filesystem::path directory_;
    TestCredential root_;
    TestCredential intermediate_;
};

// Signs `file` in place with the library's signer, carrying the intermediate; throws with
// the signer's message when signing fails.
void signWithTestPki(const std::filesystem::path& file, const std::string& identifier, const TestCredential& leaf,
                     const TestPki& pki);

}  // namespace vorn::test
