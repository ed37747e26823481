// vorn-codesign: signs executables and checks their signatures against a requirement.
// Exit status: 0 done / valid / met, 1 not signed or not met (or signing failed),
// 2 bad arguments, unreadable keys or certificates.

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/cli/ProgramArguments.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/CodeSigningPolicy.h"
#include "platform/codesign/HostRequirement.h"
#include "platform/posix/FileDescriptor.h"

namespace {

constexpr int kExitNo = 1;
using vorn::kExitUsage;

constexpr const char* kProgram = "vorn-codesign";

constexpr std::string_view kUsage
    = "usage: vorn-codesign sign --identifier ID --key KEY.pem --cert LEAF.pem [--chain CHAIN.pem] FILE\n"
      "       vorn-codesign verify --anchor ROOT.pem FILE\n"
      "       vorn-codesign display FILE\n"
      "       vorn-codesign check [--anchor ROOT.pem] [--requirement TEXT] FILE\n"
      "check uses the wake helper's own requirement and anchor unless told otherwise.\n";

struct Arguments {
    std::map<std::string, std::string> options;
    std::string file;
};

int usageError(const std::string& message)
{
    return vorn::usageFailure(kProgram, message);
}

// Options as --name VALUE or --name=VALUE, each at most once, then exactly one FILE; a
// command's --help and --version are the program's.
std::variant<Arguments, int> parseArguments(const std::vector<std::string>& words, std::span<const vorn::OptionSpec> allowed)
{
    auto taken = vorn::takeArguments({kProgram, std::string(kUsage)}, words, allowed);
    if (const int* status = std::get_if<int>(&taken))
        return *status;
    Arguments arguments;
    std::vector<std::string> files;
    for (const auto& argument : std::get<std::vector<vorn::Argument>>(taken)) {
        if (argument.isOperand())
            files.push_back(argument.value);
        else
            arguments.options[argument.option] = argument.value;
    }
    if (files.size() != 1)
        return usageError(files.empty() ? "no FILE given" : "give exactly one FILE");
    arguments.file = files.front();
    return arguments;
}

// Values read from a signature are shown with anything unprintable escaped.
std::string printable(std::string_view text)
{
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f && c != '\\') {
            shown += static_cast<char>(c);
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
    }
    return shown;
}

std::string teamText(const std::optional<std::string>& team)
{
    return team ? printable(*team) : "none (the leaf subject has no single OU)";
}

std::optional<vorn::TrustAnchor> loadAnchor(const std::string& path)
{
    auto anchor = vorn::TrustAnchor::fromPemFile(path);
    if (!anchor) {
        std::cerr << "vorn-codesign: cannot load the anchor certificate " << anchor.error() << "\n";
        return std::nullopt;
    }
    return std::move(*anchor);
}

void printIdentity(const std::string& file, const vorn::CodeIdentity& identity)
{
    std::cout << file << ": valid signature\n"
              << "identifier: " << printable(identity.identifier) << "\n"
              << "team: " << teamText(identity.teamIdentifier) << "\n"
              << "leaf: " << identity.leafSubject << "\n"
              << "anchored: " << (identity.anchored ? "yes" : "no") << "\n";
}

int sign(const std::vector<std::string>& words)
{
    constexpr vorn::OptionSpec kOptions[]
        = {{"identifier", true, true}, {"key", true, true}, {"cert", true, true}, {"chain", true, true}};
    const auto parsed = parseArguments(words, kOptions);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments* arguments = &std::get<Arguments>(parsed);
    for (const char* required : {"identifier", "key", "cert"}) {
        if (arguments->options.count(required) == 0)
            return usageError(std::string("sign needs --") + required);
    }
    const std::string& identifier = arguments->options.at("identifier");
    if (!vorn::isValidIdentifier(identifier))
        return usageError("the identifier must be 1 to 255 visible ASCII characters without spaces");
    std::optional<std::filesystem::path> chain;
    if (arguments->options.count("chain") != 0)
        chain = arguments->options.at("chain");
    const auto signer = vorn::loadSigningIdentity(arguments->options.at("key"), arguments->options.at("cert"), chain);
    if (!signer) {
        std::cerr << "vorn-codesign: " << signer.error() << "\n";
        return kExitUsage;
    }
    if (const auto done = vorn::signCodeFile(arguments->file, identifier, *signer); !done) {
        std::cerr << "vorn-codesign: " << arguments->file << ": " << done.error() << "\n";
        return kExitNo;
    }
    std::cout << arguments->file << ": signed as " << identifier << "\n";
    return 0;
}

int verify(const std::vector<std::string>& words)
{
    constexpr vorn::OptionSpec kOptions[] = {{"anchor", true, true}};
    const auto parsed = parseArguments(words, kOptions);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments* arguments = &std::get<Arguments>(parsed);
    if (arguments->options.count("anchor") == 0)
        return usageError("verify needs --anchor");
    const auto anchor = loadAnchor(arguments->options.at("anchor"));
    if (!anchor)
        return kExitUsage;
    const vorn::SignatureVerdict verdict = vorn::verifyCodeSignature(arguments->file, &*anchor);
    if (!verdict) {
        std::cerr << arguments->file << ": not signed: " << verdict.error() << "\n";
        return kExitNo;
    }
    printIdentity(arguments->file, *verdict);
    return 0;
}

int display(const std::vector<std::string>& words)
{
    const auto parsed = parseArguments(words, {});
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments* arguments = &std::get<Arguments>(parsed);
    const vorn::FileDescriptor fd(open(arguments->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        std::cerr << arguments->file << ": not signed: cannot open the file\n";
        return kExitNo;
    }
    const auto file = vorn::DescriptorCodeFile::fromDescriptor(fd.get());
    if (!file) {
        std::cerr << arguments->file << ": not signed: " << file.error() << "\n";
        return kExitNo;
    }
    const auto read = vorn::describeCodeSignature(*file);
    if (!read) {
        std::cerr << arguments->file << ": not signed: " << read.error() << "\n";
        return kExitNo;
    }
    const vorn::SignatureDescription& description = *read;
    std::cout << "identifier: " << printable(description.identifier) << "\n"
              << "team: " << teamText(description.teamIdentifier) << "\n"
              << "leaf: " << description.leafSubject << "\n";
    for (const std::string& subject : description.certificateSubjects)
        std::cout << "certificate: " << subject << "\n";
    std::cout << "code size: " << description.codeLength << " bytes\n"
              << "digest: sha256 " << description.recordedDigest << "\n";
    // Display never judges the chain (that needs an anchor: use verify or check), but it
    // says whether the signature itself still holds.
    const vorn::SignatureVerdict verdict = vorn::verifyCodeSignature(*file, nullptr);
    std::cout << "signature: " << (verdict ? "intact (chain not checked)" : "broken: " + verdict.error()) << "\n";
    return 0;
}

int check(const std::vector<std::string>& words)
{
    constexpr vorn::OptionSpec kOptions[] = {{"anchor", true, true}, {"requirement", true, true}};
    const auto parsed = parseArguments(words, kOptions);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments* arguments = &std::get<Arguments>(parsed);
    const std::string text
        = arguments->options.count("requirement") != 0 ? arguments->options.at("requirement") : vorn::hostRequirementText();
    const std::filesystem::path anchor = arguments->options.count("anchor") != 0
        ? std::filesystem::path(arguments->options.at("anchor"))
        : vorn::hostAnchorCertificatePath();
    const auto policy = vorn::CodeSigningPolicy::make(text, anchor);
    if (!policy)
        return usageError(policy.error());
    const vorn::CodeSigningPolicy::Decision decision = policy->check(std::filesystem::path(arguments->file));
    if (!decision.admitted) {
        std::cerr << arguments->file << ": does not meet the requirement: " << printable(decision.reason) << "\n";
        return kExitNo;
    }
    std::cout << arguments->file << ": meets " << vorn::formatCodeRequirement(policy->requirement()) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Before a command only the program's own --help and --version are taken.
    if (words.empty())
        return usageError("no command given");
    const std::string& command = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "sign")
        return sign(rest);
    if (command == "verify")
        return verify(rest);
    if (command == "display")
        return display(rest);
    if (command == "check")
        return check(rest);
    if (command == "help")
        return vorn::printOut(kUsage);
    if (command.starts_with("-")) {
        const auto parsed = parseArguments(words, {});
        if (const int* status = std::get_if<int>(&parsed))
            return *status;
        return usageError("no command given");
    }
    return usageError("unknown command '" + command + "'");
}
