#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

// The first `count` user-perceived characters (extended grapheme clusters) of a UTF-8
// text: the whole text when it has no more, else the bytes up to the end of the
// `count`-th cluster, so a cluster is never split. Ill-formed bytes count as one
// character per maximal ill-formed subsequence, as U+FFFD would. Where ICU can't be loaded
// the cut falls after the `count`-th code point instead: a cluster may then be split, a
// UTF-8 sequence never.
std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count);

}  // namespace vorn
