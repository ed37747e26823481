#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that comes from outside the program (a service's answer, the command line, a file
// name) is not trusted to be UTF-8, short, or free of terminal controls. These two steps
// make it safe to write into a body that must be UTF-8, and to show.

namespace vorn {

// The longest text `displayableText` gives, in user-perceived characters and in bytes,
// before the ellipsis that marks a cut.
inline constexpr std::size_t kDisplayableCharacters = 1000;
inline constexpr std::size_t kDisplayableBytes = 4000;

// `bytes` as well-formed UTF-8: each ill-formed sequence (a maximal subpart, as Unicode
// recommends and as the JSON writer does) becomes U+FFFD; everything else is unchanged.
std::string wellFormedUtf8(std::string_view bytes);

// The one cleaning of outside text, wherever it goes (the terminal, the sheet, a chat
// message, a multipart header): well-formed UTF-8 (each ill-formed sequence U+FFFD); every
// run of line breaks and tabs (CR, LF, VT, FF, NEL, U+2028, U+2029, TAB) folded into one
// space, so the text can't make lines of its own; every other control character (C0, DEL,
// C1) U+FFFD, so no escape sequence survives to set a title, move the cursor or clear the
// screen, yet the reader sees that something stood there; and the bidirectional
// embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) dropped, so the text
// can't reorder what is shown after it ("txt.exe" shown as "exe.txt").
std::string cleanedText(std::string_view outside);

// Outside text made ready for the terminal or the sheet: cleanedText, cut to at most
// kDisplayableCharacters grapheme clusters and kDisplayableBytes bytes, then "…".
std::string displayableText(std::string_view outside);

}  // namespace vorn
