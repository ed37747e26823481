/*
 * Turns requirement text into a list of clauses, writes such a list back as text, and tests it
 * against a code identity. Parsing is one forward pass: parseClause pulls tokens from nextToken,
 * which advances position_, and run joins the clauses at each 'and'. An error is stored in the
 * parser and the steps above it return nothing, so run can report its message and offset.
 * Evaluation takes the clauses in order and stops at the first that does not hold. The formatter
 * and the messages share one quoting function, which adds the backslashes that lexString removes.
 */
#include "platform/codesign/CodeRequirement.h"

namespace vorn {

namespace {

// One lexical unit. The default kind is `end`, so nextToken can return a fresh token when the text
// runs out.
struct Token {
    enum class Kind { word, string, leftBracket, rightBracket, equals, end };
    Kind kind = Kind::end;
    std::string text;  // the word, or the string's value with escapes resolved
    // Byte where the token starts: the opening quote for a string, the text's length for `end`.
    std::size_t offset = 0;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The dot belongs to words so that subject.OU arrives as one token. Brackets do not, so
// leaf[subject.OU] splits into four tokens without any spaces.
bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Takes an unsigned char because plain char may be signed: byte 0xC3 would then be negative, fall
// below 0x20 and be refused, whereas here UTF-8 text passes.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Gives the "found ..." half of the error messages. A word is shown as written; a string is named
// by its kind, without its value.
std::string describe(const Token& token)
{
    switch (token.kind) {
    case Token::Kind::word:
        return "'" + token.text + "'";
    case Token::Kind::string:
        return "a string";
    case Token::Kind::leftBracket:
        return "'['";
    case Token::Kind::rightBracket:
        return "']'";
    case Token::Kind::equals:
        return "'='";
    case Token::Kind::end:
        return "the end of the requirement";
    }
    return "a token";
}

// Keeps a view of the text, which must outlive the parser. An object serves for one run, since
// position_ is not reset.
class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text)
    {
    }

    RequirementParse run()
    {
        CodeRequirement requirement;
        // A clause is read before the end is looked for, so empty text fails, and so does text
        // that stops after 'and': in both cases parseClause meets the `end` token.
        while (true) {
            auto clause = parseClause();
            if (!clause)
                return failure();
            requirement.clauses.push_back(std::move(*clause));
            const auto next = nextToken();
            if (!next)
                return failure();
            if (next->kind == Token::Kind::end)
                return {std::move(requirement), {}, 0};
            // Two clauses side by side stop here: in `anchor configured identifier "a"` the error
            // names 'identifier' at offset 18.
            if (next->kind != Token::Kind::word || next->text != "and")
                return fail("expected 'and' or the end, found " + describe(*next), next->offset);
        }
    }

private:
    // Reads one clause, chosen by its first word. When it returns nothing the error has already
    // been set, here or in the helper that failed, so callers pass the failure up without a
    // message of their own.
    std::optional<RequirementClause> parseClause()
    {
        const auto keyword = nextToken();
        if (!keyword)
            return std::nullopt;
        if (keyword->kind == Token::Kind::word && keyword->text == "anchor") {
            if (!expectWord("configured"))
                return std::nullopt;
            return AnchorClause {};
        }
        if (keyword->kind == Token::Kind::word && keyword->text == "identifier") {
            auto value = expectString();
            if (!value)
                return std::nullopt;
            return IdentifierClause {std::move(*value)};
        }
        if (keyword->kind == Token::Kind::word && keyword->text == "certificate") {
            // The || chain takes tokens from left to right and stops at the first mismatch, so the
            // stored error belongs to that token. Reordering the operands would change the
            // grammar.
            if (!expectWord("leaf") || !expect(Token::Kind::leftBracket, "'['") || !expectWord("subject.OU")
                || !expect(Token::Kind::rightBracket, "']'") || !expect(Token::Kind::equals, "'='"))
                return std::nullopt;
            auto value = expectString();
            if (!value)
                return std::nullopt;
            return LeafSubjectOUClause {std::move(*value)};
        }
        setError("expected 'anchor configured', 'identifier' or 'certificate leaf[subject.OU]', found " + describe(*keyword),
                 keyword->offset);
        return std::nullopt;
    }

    // Takes one token and requires it to be this word. When there is no token, nextToken has set a
    // more exact error, which must not be overwritten.
    bool expectWord(std::string_view word)
    {
        const auto token = nextToken();
        if (!token)
            return false;
        if (token->kind == Token::Kind::word && token->text == word)
            return true;
        setError("expected '" + std::string(word) + "', found " + describe(*token), token->offset);
        return false;
    }

    // Like expectWord, but compares the kind alone; `what` serves just the message.
    bool expect(Token::Kind kind, std::string_view what)
    {
        const auto token = nextToken();
        if (!token)
            return false;
        if (token->kind == kind)
            return true;
        setError("expected " + std::string(what) + ", found " + describe(*token), token->offset);
        return false;
    }

    // A bare word does not count as a string: identifier "abc" passes, identifier abc fails.
    std::optional<std::string> expectString()
    {
        auto token = nextToken();
        if (!token)
            return std::nullopt;
        if (token->kind == Token::Kind::string)
            return std::move(token->text);
        setError("expected a quoted string, found " + describe(*token), token->offset);
        return std::nullopt;
    }

    // Has three outcomes: a token, an `end` token once the text is used up, or nothing after a
    // lexical error. Asking again at the end gives `end` again.
    std::optional<Token> nextToken()
    {
        while (position_ < text_.size() && isSpace(text_[position_]))
            ++position_;
        Token token;
        token.offset = position_;
        if (position_ == text_.size())
            return token;
        const char c = text_[position_];
        if (c == '[' || c == ']' || c == '=') {
            token.kind = c == '[' ? Token::Kind::leftBracket : c == ']' ? Token::Kind::rightBracket : Token::Kind::equals;
            ++position_;
            return token;
        }
        if (c == '"')
            return lexString(token);
        if (isWordCharacter(c)) {
            token.kind = Token::Kind::word;
            while (position_ < text_.size() && isWordCharacter(text_[position_]))
                token.text += text_[position_++];
            return token;
        }
        setError("unexpected character", position_);
        return std::nullopt;
    }

    // Entered with position_ on the opening quote and leaves it just past the closing one. The
    // token comes in with its offset set, so an unclosed string is reported where it opens, not
    // where the text ends.
    std::optional<Token> lexString(Token token)
    {
        token.kind = Token::Kind::string;
        ++position_;
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c == '"') {
                ++position_;
                return token;
            }
            if (isControl(static_cast<unsigned char>(c))) {
                setError("control character in a string", position_);
                return std::nullopt;
            }
            if (c == '\\') {
                // A backslash makes the next character stand for itself: \" and \\.
                if (position_ + 1 == text_.size() || isControl(static_cast<unsigned char>(text_[position_ + 1]))) {
                    setError("backslash at the end of a string", position_);
                    return std::nullopt;
                }
                // Once past the backslash, the append below takes a quote without the loop seeing
                // it as the closing one: the source "a\"b" yields the three characters a"b.
                ++position_;
            }
            token.text += text_[position_++];
        }
        setError("string is not closed", token.offset);
        return std::nullopt;
    }

    void setError(std::string message, std::size_t offset)
    {
        error_ = std::move(message);
        errorOffset_ = offset;
    }

    RequirementParse fail(std::string message, std::size_t offset)
    {
        setError(std::move(message), offset);
        return failure();
    }

    RequirementParse failure() const { return {std::nullopt, error_, errorOffset_}; }

    std::string_view text_;
    std::size_t position_ = 0;
    std::string error_;
    std::size_t errorOffset_ = 0;
};

// An absent value prints as none without quotes, which keeps it apart from a quoted value that
// reads "none".
std::string quoteForMessage(const std::optional<std::string>& value)
{
    return value ? quoteRequirementString(*value) : std::string("none");
}

}  // namespace

RequirementParse parseCodeRequirement(std::string_view text)
{
    return Parser(text).run();
}

// Escapes the two characters that lexString treats specially inside a string, so a"b becomes
// "a\"b".
std::string quoteRequirementString(std::string_view value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string formatCodeRequirement(const CodeRequirement& requirement)
{
    std::string text;
    for (const RequirementClause& clause : requirement.clauses) {
        // Each clause adds some text, so `text` is empty just before the first one and the joiner
        // falls between clauses.
        if (!text.empty())
            text += " and ";
        if (std::holds_alternative<AnchorClause>(clause))
            text += "anchor configured";
        else if (const auto* identifier = std::get_if<IdentifierClause>(&clause))
            text += "identifier " + quoteRequirementString(identifier->identifier);
        else if (const auto* team = std::get_if<LeafSubjectOUClause>(&clause))
            text += "certificate leaf[subject.OU] = " + quoteRequirementString(team->organizationalUnit);
    }
    return text;
}

RequirementEvaluation evaluateCodeRequirement(const CodeRequirement& requirement, const CodeIdentity& identity)
{
    // An empty requirement cannot come from the parser; built by hand it admits no one.
    if (requirement.clauses.empty())
        return {false, "the requirement has no clauses"};
    for (const RequirementClause& clause : requirement.clauses) {
        if (std::holds_alternative<AnchorClause>(clause)) {
            // verifyCodeSignature sets this flag when it was given an anchor and the chain check
            // passed. An identity verified without an anchor fails this clause, whatever
            // certificates it came with.
            if (!identity.anchored)
                return {false, "anchor configured: the chain was not checked against the anchor"};
        } else if (const auto* wanted = std::get_if<IdentifierClause>(&clause)) {
            // An exact comparison: case matters and there are no wildcards.
            if (identity.identifier != wanted->identifier)
                return {false,
                        "identifier: the code is " + quoteRequirementString(identity.identifier) + ", not "
                            + quoteRequirementString(wanted->identifier)};
        } else if (const auto* team = std::get_if<LeafSubjectOUClause>(&clause)) {
            // The identity's value is optional, and an absent one differs from any string, even an
            // empty one. A leaf without exactly one OU therefore cannot meet this clause.
            if (identity.teamIdentifier != team->organizationalUnit)
                return {false,
                        "certificate leaf[subject.OU]: the leaf's OU is " + quoteForMessage(identity.teamIdentifier) + ", not "
                            + quoteRequirementString(team->organizationalUnit)};
        }
    }
    return {true, {}};
}

}  // namespace vorn
