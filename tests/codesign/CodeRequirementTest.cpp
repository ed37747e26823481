#include "platform/codesign/CodeRequirement.h"

#include <gtest/gtest.h>

#include "platform/codesign/HostRequirement.h"

namespace vorn {
namespace {

using Clauses = std::vector<RequirementClause>;

CodeRequirement parsed(std::string_view text)
{
    const RequirementParse parse = parseCodeRequirement(text);
    EXPECT_TRUE(parse.requirement) << text << ": " << parse.error;
    return parse.requirement.value_or(CodeRequirement {});
}

TEST(CodeRequirement, ParsesTheLanguageItUnderstands)
{
    const struct {
        std::string text;
        Clauses clauses;
    } cases[] = {
        {R"(anchor configured and identifier "ai.quintrel.VornMac" and certificate leaf[subject.OU] = "R8KQ2ZT6WN")",
         {AnchorClause {}, IdentifierClause {"ai.quintrel.VornMac"}, LeafSubjectOUClause {"R8KQ2ZT6WN"}}},
        {"anchor configured", {AnchorClause {}}},
        {R"(identifier "a")", {IdentifierClause {"a"}}},
        {"\n\tcertificate  leaf [ subject.OU ]=\"T\"\r\n and\tanchor configured ", {LeafSubjectOUClause {"T"}, AnchorClause {}}},
        // Clauses in any order and repeated: a conjunction is a conjunction.
        {R"(identifier "a" and identifier "b")", {IdentifierClause {"a"}, IdentifierClause {"b"}}},
        // A backslash makes the next character stand for itself.
        {R"(identifier "say \"hi\" \\ \n")", {IdentifierClause {R"(say "hi" \ n)"}}},
        {R"(identifier "")", {IdentifierClause {""}}},
        {"identifier \"\xc3\xa9t\xc3\xa9\"", {IdentifierClause {"\xc3\xa9t\xc3\xa9"}}},
        {R"(identifier "and anchor configured")", {IdentifierClause {"and anchor configured"}}},
        // Tight spacing: the canonical text is longer than what was parsed.
        {R"(identifier"a"and identifier"b")", {IdentifierClause {"a"}, IdentifierClause {"b"}}},
    };
    for (const auto& c : cases) {
        const CodeRequirement requirement = parsed(c.text);
        EXPECT_EQ(requirement.clauses, c.clauses) << c.text;
        // The canonical text says the same thing.
        EXPECT_EQ(parsed(formatCodeRequirement(requirement)), requirement) << c.text;
    }
}

TEST(CodeRequirement, RefusesEverythingElseAndSaysWhere)
{
    const struct {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"anchor", 6},
        {"anchor configured and", 21},
        {"and anchor configured", 0},
        {"anchor configured anchor configured", 18},
        {R"(anchor configured or identifier "x")", 18},
        {"anchor trusted", 7},
        {"anchor configured and (identifier \"x\")", 22},
        {"!anchor configured", 0},
        {"identifier x", 11},
        {R"(identifier = "x")", 11},
        {R"(Identifier "x")", 0},
        {R"(identifier "x)", 11},
        {"identifier \"x\\", 13},
        {"identifier \"a\nb\"", 13},
        {"identifier \"a\\\tb\"", 13},
        {R"(certificate leaf[subject.CN] = "x")", 17},
        {R"(certificate root[subject.OU] = "x")", 12},
        {R"(certificate 0[subject.OU] = "x")", 12},
        {R"(certificate leaf[subject.OU] "x")", 29},
        {R"(certificate leaf[subject.OU] = x)", 31},
        {R"(certificate leaf[field.1.2.840.113635.100.6.2.6] exists)", 17},
        {"anchor configured /* comment */", 18},
        {"anchor configured # comment", 18},
        {"identifier \"x\" and", 18},
        {std::string("identifier \"x\"\0", 15), 14},
    };
    for (const auto& c : cases) {
        const RequirementParse parse = parseCodeRequirement(c.text);
        EXPECT_FALSE(parse.requirement) << c.text;
        EXPECT_FALSE(parse.error.empty()) << c.text;
        EXPECT_EQ(parse.errorOffset, c.offset) << c.text << ": " << parse.error;
    }
}

TEST(CodeRequirement, IsMetOnlyWhenEveryClauseHolds)
{
    const CodeRequirement requirement
        = parsed(R"(anchor configured and identifier "ai.quintrel.VornMac" and certificate leaf[subject.OU] = "R8KQ2ZT6WN")");
    const CodeIdentity host {true, "ai.quintrel.VornMac", "R8KQ2ZT6WN", "CN=Host"};
    const struct {
        CodeIdentity identity;
        bool met;
        std::string unmet;  // start of the reason
    } cases[] = {
        {host, true, ""},
        {{false, host.identifier, host.teamIdentifier, host.leafSubject}, false, "anchor configured"},
        {{true, "ai.quintrel.VornMacX", host.teamIdentifier, host.leafSubject}, false, "identifier"},
        {{true, "ai.quintrel.vornmac", host.teamIdentifier, host.leafSubject}, false, "identifier"},
        {{true, host.identifier, "R8KQ2ZT6WX", host.leafSubject}, false, "certificate leaf[subject.OU]"},
        {{true, host.identifier, std::nullopt, host.leafSubject}, false, "certificate leaf[subject.OU]"},
    };
    for (const auto& c : cases) {
        const RequirementEvaluation evaluation = evaluateCodeRequirement(requirement, c.identity);
        EXPECT_EQ(evaluation.met, c.met) << c.identity.identifier;
        EXPECT_EQ(evaluation.unmet.rfind(c.unmet, 0), 0u) << evaluation.unmet;
    }
    EXPECT_FALSE(evaluateCodeRequirement(CodeRequirement {}, host).met);
}

TEST(CodeRequirement, TheHostRequirementComesFromTheBuildSettings)
{
    EXPECT_EQ(hostSigningIdentifier(), VORN_EXPECTED_HOST_IDENTIFIER);
    EXPECT_EQ(hostTeamIdentifier(), VORN_EXPECTED_HOST_TEAM);
    EXPECT_TRUE(hostAnchorCertificatePath().is_absolute());
    const Clauses expected {AnchorClause {}, IdentifierClause {VORN_EXPECTED_HOST_IDENTIFIER},
                            LeafSubjectOUClause {VORN_EXPECTED_HOST_TEAM}};
    EXPECT_EQ(parsed(hostRequirementText()).clauses, expected);
}

}  // namespace
}  // namespace vorn
