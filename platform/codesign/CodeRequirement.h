#pragma once

// The code-signing requirement language, in the part of it that the wake helper needs:
//
//     requirement := clause { "and" clause }
//     clause      := "anchor" "configured"
//                  | "identifier" string
//                  | "certificate" "leaf" "[" "subject.OU" "]" "=" string
//     string      := '"' { any byte but '"', '\' and control bytes | '\' any visible byte } '"'
//
// Tokens may be separated by any white space. Anything outside this set, including the
// rest of the full language, is a parse error: a requirement that is not understood is
// never treated as met.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/codesign/CodeSignature.h"

namespace vorn {

// The chain ends at the configured anchor certificate (the helper's VORN_ANCHOR_CERT, or
// vorn-codesign check --anchor).
struct AnchorClause {
    bool operator==(const AnchorClause&) const = default;
};
struct IdentifierClause {
    std::string identifier;
    bool operator==(const IdentifierClause&) const = default;
};
struct LeafSubjectOUClause {
    std::string organizationalUnit;
    bool operator==(const LeafSubjectOUClause&) const = default;
};
using RequirementClause = std::variant<AnchorClause, IdentifierClause, LeafSubjectOUClause>;

struct CodeRequirement {
    std::vector<RequirementClause> clauses;  // all must hold; never empty once parsed
    bool operator==(const CodeRequirement&) const = default;
};

struct RequirementParse {
    std::optional<CodeRequirement> requirement;
    std::string error;  // what is wrong, when it did not parse
    std::size_t errorOffset = 0;  // byte offset in the text where it went wrong
};
RequirementParse parseCodeRequirement(std::string_view text);

// The canonical text of a requirement; parsing it gives the same requirement back.
std::string formatCodeRequirement(const CodeRequirement& requirement);
// A string literal of the language for `value`.
std::string quoteRequirementString(std::string_view value);

struct RequirementEvaluation {
    bool met = false;
    std::string unmet;  // the first clause that does not hold, and why
};
RequirementEvaluation evaluateCodeRequirement(const CodeRequirement& requirement, const CodeIdentity& identity);

}  // namespace vorn
