#include "tests/wakehelper/SignedCallers.h"

#include <algorithm>
#include <stdexcept>

namespace vorn::test {

namespace {

constexpr const char* kOtherTeam = "Q4PZ7XJ2MB";

std::filesystem::path copyOf(const std::filesystem::path& program, const std::filesystem::path& to)
{
    std::filesystem::copy_file(program, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

void changeOneByteOf(const std::filesystem::path& file, const std::string& marker)
{
    auto bytes = readBytes(file);
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    if (at == bytes.end())
        throw std::runtime_error("no " + marker + " in " + file.string());
    *at ^= 0x01;
    writeBytes(file, bytes);
}

// The host application's team, whatever the build says it is.
TestLeafOptions hostLeaf()
{
    TestLeafOptions options;
    options.organizationalUnits = {VORN_EXPECTED_HOST_TEAM};
    return options;
}

}  // namespace

std::string hostIdentifier()
{
    return VORN_EXPECTED_HOST_IDENTIFIER;
}

std::filesystem::path SignedCallers::signedCopy(const std::string& name, const std::string& identifier) const
{
    auto copy = copyOf(VORN_TEST_CALLER, directory / name);
    signWithTestPki(copy, identifier, pki->issueLeaf(name + "-leaf", hostLeaf()), *pki);
    return copy;
}

const SignedCallers& SignedCallers::get()
{
    static const std::unique_ptr<SignedCallers> callers = [] {
        auto owned = std::make_unique<SignedCallers>();
        SignedCallers& made = *owned;
        made.pki = std::make_unique<TestPki>(made.directory / "pki");
        made.otherRoot = std::make_unique<TestPki>(made.directory / "other-pki");
        const TestCredential leaf = made.pki->issueLeaf("host", hostLeaf());

        made.host = copyOf(VORN_TEST_CALLER, made.directory / "host-caller");
        signWithTestPki(made.host, hostIdentifier(), leaf, *made.pki);

        made.otherIdentifier = copyOf(VORN_TEST_CALLER, made.directory / "other-identifier-caller");
        signWithTestPki(made.otherIdentifier, hostIdentifier() + ".Other", leaf, *made.pki);

        TestLeafOptions otherTeam;
        otherTeam.organizationalUnits = {kOtherTeam};
        made.otherTeam = copyOf(VORN_TEST_CALLER, made.directory / "other-team-caller");
        signWithTestPki(made.otherTeam, hostIdentifier(), made.pki->issueLeaf("other-team", otherTeam), *made.pki);

        made.foreignRoot = copyOf(VORN_TEST_CALLER, made.directory / "foreign-root-caller");
        signWithTestPki(made.foreignRoot, hostIdentifier(), made.otherRoot->issueLeaf("foreign", hostLeaf()), *made.otherRoot);

        made.unsigned_ = copyOf(VORN_TEST_CALLER, made.directory / "unsigned-caller");

        made.tampered = copyOf(VORN_TEST_CALLER, made.directory / "tampered-caller");
        signWithTestPki(made.tampered, hostIdentifier(), leaf, *made.pki);
        changeOneByteOf(made.tampered, "vorn-test-caller-tamper-target");

        made.hostVornWake = copyOf(VORN_WAKE_BINARY, made.directory / "vorn-wake");
        signWithTestPki(made.hostVornWake, hostIdentifier(), leaf, *made.pki);
        made.unsignedVornWake = copyOf(VORN_WAKE_BINARY, made.directory / "unsigned-vorn-wake");
        return owned;
    }();
    return *callers;
}

}  // namespace vorn::test
