#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/codesign/CodeRequirement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vorn::RequirementParse parse = vorn::parseCodeRequirement(text);
    if (!parse.requirement) {
        if (parse.error.empty() || parse.errorOffset > size)
            std::abort();
        return 0;
    }
    if (parse.requirement->clauses.empty())
        std::abort();
    const vorn::RequirementParse again = vorn::parseCodeRequirement(vorn::formatCodeRequirement(*parse.requirement));
    if (!again.requirement || !(*again.requirement == *parse.requirement))
        std::abort();
    const vorn::CodeIdentity identity {true, "ai.quintrel.VornMac", "R8KQ2ZT6WN", "CN=Fuzz"};
    (void)vorn::evaluateCodeRequirement(*parse.requirement, identity);
    return 0;
}
