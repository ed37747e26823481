#pragma once

// Copies of the test caller and of vorn-wake, signed every way the helper must tell apart,
// with the throwaway authority whose root the helper is given as its anchor.

#include "tests/codesign/ByteFiles.h"
#include "tests/codesign/TestPki.h"
#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vorn::test {

struct SignedCallers {
    TemporaryFolder directory;
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<TestPki> otherRoot;  // same name as the real root, another key

    std::filesystem::path host;  // the host identifier and team, through the anchor
    std::filesystem::path otherIdentifier;  // the right team, another identifier
    std::filesystem::path otherTeam;  // the right identifier, another team
    std::filesystem::path foreignRoot;  // identifier and team right, chain to another root
    std::filesystem::path unsigned_;
    std::filesystem::path tampered;  // signed as the host, then one byte changed
    std::filesystem::path hostVornWake;
    std::filesystem::path unsignedVornWake;

    const std::filesystem::path& anchor() const { return pki->root().certificate; }

    // A fresh copy of the test caller signed as `identifier` by the right leaf.
    std::filesystem::path signedCopy(const std::string& name, const std::string& identifier) const;

    static const SignedCallers& get();
};

std::string hostIdentifier();

}  // namespace vorn::test
