#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vorn {

// The extended grapheme clusters (user-perceived characters) of a UTF-8 text, walked from its
// start by ICU's rules. Ill-formed bytes count as one character per maximal ill-formed
// subsequence, as U+FFFD would.
//
// ICU is loaded the first time a walk is made, not when the program starts: most runs never
// need it, and loading the library and its data costs a few milliseconds. The library is the
// one the program was built against; when it can't be loaded no walk is made.
class GraphemeClusters {
public:
    // A walk over `utf8`, which must outlive it; nothing when ICU can't be loaded or set up.
    static std::optional<GraphemeClusters> over(std::string_view utf8);

    GraphemeClusters(GraphemeClusters&&) noexcept;
    GraphemeClusters& operator=(GraphemeClusters&&) noexcept;
    ~GraphemeClusters();

    // The byte offset at which the next cluster ends; nothing after the last one. ICU indexes
    // a text with 32-bit offsets: a longer text ends at the last boundary it can see before
    // 2 GiB, so that no cluster is ever split.
    std::optional<std::size_t> nextEnd();

private:
    struct Walk;
    explicit GraphemeClusters(std::unique_ptr<Walk> walk);

    std::unique_ptr<Walk> walk_;
};

}  // namespace vorn
