/*
 * Checks and matches AmigaDOS patterns. Parser reads the text by recursive descent into a tree of
 * Nodes, and Matcher walks that tree over a name, backtracking through continuations. ParsePattern
 * and its NoCase form use the tree only to validate the pattern: what they store in dest is the
 * pattern's text again, folded to capitals for NoCase. The match calls therefore parse that text
 * anew each time, and nothing is kept between calls.
 */
#include "platform/dos_patterns.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// ISO 8859-1 capitals: A-Z and 0xC0-0xDE except 0xD7, the multiplication sign.
unsigned char fold(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    // 0xE9 becomes 0xC9. 0xF7 is the division sign, and 0xFF has no capital in Latin-1, so both
    // stay as they are.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    return c;
}

// Node and Sequence contain each other; std::vector accepts the incomplete type here as long as
// Node is completed below.
struct Node;
using Sequence = std::vector<Node>;

struct Node {
    enum class Kind { literal, any, empty, set, repeat, negation, group };
    explicit Node(Kind k, unsigned char ch = 0) : kind(k), c(ch) {}

    Kind kind;
    unsigned char c;                    // literal
    std::vector<unsigned char> members; // set: single characters and ranges as pairs
    bool outside = false;               // set: [~...]
    std::vector<Sequence> alternatives; // group; repeat and negation: their one item
};

// The pattern's items, read once per match; a pattern is short and so is a name.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Sequence> whole() {
        std::optional<Sequence> seq = sequence(false);
        if (!seq || at_ < text_.size()) return std::nullopt; // a ')' without '('
        return seq;
    }
    bool wildcards() const { return wildcards_; }

  private:
    // Items up to the end, or, inside a group, up to its '|' or ')'.
    std::optional<Sequence> sequence(bool in_group) {
        Sequence seq;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // A ')' stops the top level as well, which leaves at_ short of the end and makes
            // whole() fail. A '|' outside a group is an ordinary character, so "a|b" matches just
            // that text.
            if (c == ')' || (in_group && c == '|')) break;
            std::optional<Node> node = item();
            if (!node) return std::nullopt;
            seq.push_back(std::move(*node));
        }
        return seq;
    }

    std::optional<Node> item() {
        if (at_ >= text_.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(text_[at_++]);
        switch (c) {
        case '\'':
            if (at_ >= text_.size()) return std::nullopt;
            return Node(Node::Kind::literal, static_cast<unsigned char>(text_[at_++]));
        case '?': wildcards_ = true; return Node(Node::Kind::any);
        case '%': wildcards_ = true; return Node(Node::Kind::empty);
        case '#':
        case '~': {
            wildcards_ = true;
            // The prefix takes exactly one item: "#ab" is any number of a's and then one b, while
            // repeating "ab" needs "#(ab)". With nothing after the prefix the pattern is invalid.
            std::optional<Node> inner = item();
            if (!inner) return std::nullopt;
            Node node(c == '#' ? Node::Kind::repeat : Node::Kind::negation);
            node.alternatives.push_back(Sequence{std::move(*inner)});
            return node;
        }
        case '(': return group();
        case '[': return set();
        default: return Node(Node::Kind::literal, c);
        }
    }

    std::optional<Node> group() {
        wildcards_ = true;
        Node node(Node::Kind::group);
        for (;;) {
            std::optional<Sequence> alternative = sequence(true);
            if (!alternative || at_ >= text_.size()) return std::nullopt; // unclosed
            node.alternatives.push_back(std::move(*alternative));
            // sequence(true) stopped on '|' or ')', and this steps over it. "(a|)" thus gives two
            // alternatives, a and the empty sequence.
            if (text_[at_++] == ')') return node;
        }
    }

    std::optional<Node> set() {
        wildcards_ = true;
        Node node(Node::Kind::set);
        if (at_ < text_.size() && text_[at_] == '~') {
            node.outside = true;
            ++at_;
        }
        while (at_ < text_.size() && text_[at_] != ']') {
            std::optional<unsigned char> low = set_char();
            if (!low) return std::nullopt;
            unsigned char high = *low;
            // A '-' right before ']' is a member, not a range: "[a-]" stores the pairs a,a and -,-
            // while "[a-c]" stores a,c.
            if (at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']') {
                ++at_;
                std::optional<unsigned char> end = set_char();
                if (!end) return std::nullopt;
                high = *end;
            }
            node.members.push_back(*low);
            node.members.push_back(high);
        }
        if (at_ >= text_.size()) return std::nullopt; // unclosed
        ++at_;
        return node;
    }

    // The caller must have made sure that at_ is inside the text; only the step over a quote is
    // checked here.
    std::optional<unsigned char> set_char() {
        if (text_[at_] == '\'') ++at_;
        if (at_ >= text_.size()) return std::nullopt;
        return static_cast<unsigned char>(text_[at_++]);
    }

    std::string_view text_;
    size_t at_ = 0;
    bool wildcards_ = false;
};

// Decides a match by trying the ways the items can divide the name, each continuing into the
// rest. Nested '#' and '~' can make that exponential: past STEPS_MAX the answer is no match.
class Matcher {
  public:
    Matcher(std::string_view name, bool no_case) : name_(name), no_case_(no_case) {}

    bool whole(const Sequence& pattern) {
        return sequence(pattern, 0, 0, [this](size_t at) { return at == name_.size(); });
    }

  private:
    using Rest = std::function<bool(size_t)>;
    static constexpr long STEPS_MAX = 1'000'000;

    bool same(unsigned char a, unsigned char b) const {
        return no_case_ ? fold(a) == fold(b) : a == b;
    }

    bool in_set(const Node& node, unsigned char c) const {
        bool found = false;
        for (size_t i = 0; i + 1 < node.members.size() && !found; i += 2) {
            unsigned char low = node.members[i], high = node.members[i + 1];
            // The plain test is needed beside the folded one: in an unfolded pattern "[_-a]" folds
            // to '_' up to 'A', an empty range, though the name's own characters may lie between
            // the bounds.
            found = (c >= low && c <= high) ||
                    (no_case_ && fold(c) >= fold(low) && fold(c) <= fold(high));
        }
        return found != node.outside;
    }

    // Matches the items from index on and then asks rest about the position reached; a false
    // answer sends the search back to the next choice. The lambdas capture by reference, so they
    // must not outlive this call.
    bool sequence(const Sequence& seq, size_t index, size_t at, const Rest& rest) {
        if (++steps_ > STEPS_MAX) return false;
        if (index == seq.size()) return rest(at);
        return node(seq[index], at,
                    [&, index](size_t next) { return sequence(seq, index + 1, next, rest); });
    }

    bool node(const Node& n, size_t at, const Rest& rest) {
        const bool more = at < name_.size();
        const auto c = more ? static_cast<unsigned char>(name_[at]) : 0;
        switch (n.kind) {
        case Node::Kind::literal: return more && same(c, n.c) && rest(at + 1);
        case Node::Kind::any: return more && rest(at + 1);
        case Node::Kind::empty: return rest(at);
        case Node::Kind::set: return more && in_set(n, c) && rest(at + 1);
        case Node::Kind::group:
            for (const Sequence& alternative : n.alternatives)
                if (sequence(alternative, 0, at, rest)) return true;
            return false;
        case Node::Kind::repeat:
            // None of the item, or one that moves on and then the rest of the repetition.
            if (rest(at)) return true;
            // Demanding next > at makes each round consume something; without it "#%" would
            // recurse at the same position.
            return sequence(n.alternatives.front(), 0, at,
                            [&, at](size_t next) { return next > at && node(n, next, rest); });
        case Node::Kind::negation:
            // Tries each end for the stretch that the item must not match, the empty one included.
            // With "~(foo)" and "foobar", end 3 is refused because the item matches "foo", but at
            // end 6 "foobar" differs from "foo" and the name is used up, so it matches.
            for (size_t end = at; end <= name_.size(); ++end) {
                const bool item_matches = sequence(n.alternatives.front(), 0, at,
                                                   [end](size_t next) { return next == end; });
                if (!item_matches && rest(end)) return true;
                // Past the limit sequence() answers false, which reads here as an item that does
                // not match. rest goes through sequence() too and fails as well, so '~' cannot
                // turn running out of steps into a match.
                if (steps_ > STEPS_MAX) return false;
            }
            return false;
        }
        return false;
    }

    std::string_view name_;
    bool no_case_;
    long steps_ = 0;
};

LONG parse(CONST_STRPTR source, STRPTR dest, LONG dest_length, bool no_case) {
    if (source == nullptr || dest == nullptr) return -1;
    const std::string_view text(source);
    if (dest_length < 0 || text.size() + 1 > size_t(dest_length)) return -1;
    Parser parser(text);
    // Validated before the first write, so dest is untouched whenever the result is -1.
    if (!parser.whole()) return -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        dest[i] = static_cast<char>(no_case ? fold(c) : c);
    }
    dest[text.size()] = '\0';
    return parser.wildcards() ? 1 : 0;
}

BOOL match(CONST_STRPTR pattern, CONST_STRPTR name, bool no_case) {
    if (pattern == nullptr || name == nullptr) return 0;
    Parser parser(pattern);
    std::optional<Sequence> items = parser.whole();
    if (!items) return 0;
    return Matcher(name, no_case).whole(*items) ? 1 : 0;
}

} // namespace

LONG ParsePattern(CONST_STRPTR source, STRPTR dest, LONG dest_length) {
    return parse(source, dest, dest_length, false);
}

LONG ParsePatternNoCase(CONST_STRPTR source, STRPTR dest, LONG dest_length) {
    return parse(source, dest, dest_length, true);
}

// Compares exact case, so the pattern should come from ParsePattern: ParsePatternNoCase turns
// "readme" into "README", which would not match the name "readme" here.
BOOL MatchPattern(CONST_STRPTR pattern, CONST_STRPTR name) {
    return match(pattern, name, false);
}

BOOL MatchPatternNoCase(CONST_STRPTR pattern, CONST_STRPTR name) {
    return match(pattern, name, true);
}
