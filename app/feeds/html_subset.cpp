#include "feeds/html_subset.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

using namespace html_subset;

namespace {

// --- The parser's input ------------------------------------------------------

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How much of the input the parser reads: at most kMaxInputBytes (ending on a
// whole UTF-8 character), and only up to the tag after the first `maxTags`.
// Anything that looks like a tag counts, also inside comments and attribute
// values: counting too many only cuts earlier.
struct InputPrefix {
    qsizetype length = 0;
    bool cut = false;
};

InputPrefix boundedInput(QByteArrayView input, int maxTags) {
    InputPrefix prefix{std::min<qsizetype>(input.size(), qsizetype(kMaxInputBytes)), false};
    if (prefix.length < input.size()) {
        prefix.cut = true;
        while (prefix.length > 0 && (uchar(input[prefix.length]) & 0xC0) == 0x80)
            --prefix.length;
    }
    int tags = 0;
    for (qsizetype i = 0; i + 1 < prefix.length; ++i) {
        if (input[i] != '<')
            continue;
        const qsizetype name = input[i + 1] == '/' ? i + 2 : i + 1;
        if (name < prefix.length && isAsciiLetter(input[name]) && ++tags > maxTags)
            return {i, true};
    }
    return prefix;
}

// --- The parser's memory -----------------------------------------------------

// The parser takes its memory from large chunks, all freed at once with the
// tree; what it frees on the way is simply not reused. Once it has taken more
// than its share, the parse is abandoned: a long jump out of the C parser,
// which holds nothing else.
class ParserArena {
public:
    std::jmp_buf overBudget;

    // The budget bounds the chunks, so taking one never needs the list to
    // grow (which could throw into the parser).
    ParserArena() { m_chunks.reserve(2 * (kMaxParserBytes / kChunkBytes) + 2); }
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;
    ~ParserArena() {
        for (void* chunk : m_chunks)
            std::free(chunk);
    }

    void* allocate(std::size_t size) {
        constexpr std::size_t kAlign = alignof(std::max_align_t);
        size = (std::max<std::size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
        m_bytes += size;
        if (m_bytes > kMaxParserBytes || ++m_allocations > kMaxParserAllocations)
            std::longjmp(overBudget, 1);
        if (size > m_left) {
            const std::size_t chunkSize = std::max(size, kChunkBytes);
            void* chunk = std::malloc(chunkSize);
            if (!chunk)
                std::longjmp(overBudget, 1);
            m_chunks.push_back(chunk);
            m_next = static_cast<char*>(chunk);
            m_left = chunkSize;
        }
        void* block = m_next;
        m_next += size;
        m_left -= size;
        return block;
    }

private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    std::vector<void*> m_chunks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_bytes = 0;
    std::size_t m_allocations = 0;
};

void* arenaAllocate(void* userdata, size_t size) {
    return static_cast<ParserArena*>(userdata)->allocate(size);
}

void arenaFree(void*, void*) {}

// The parse, or null when it went over the arena's budget. Nothing here needs
// destroying when the parser jumps back.
GumboOutput* parseWithin(ParserArena& arena, const GumboOptions* options, const char* data,
                         size_t length) {
    if (setjmp(arena.overBudget) != 0)
        return nullptr;
    return gumbo_parse_with_options(options, data, length);
}

// --- The subset --------------------------------------------------------------

enum class Kind {
    Drop,   // left out with its content
    Unwrap, // left out, its content kept
    Inline,
    Block,
    Void,
    Table,
    TablePart, // row groups, rows, caption
    Cell,
};

Kind kindOf(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
        return Kind::Drop;
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
    case GUMBO_TAG_VAR:
        return Kind::Inline;
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
        return Kind::Block;
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
        return Kind::Void; // written wherever they are: they open nothing
    case GUMBO_TAG_TABLE:
        return Kind::Table;
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
        return Kind::TablePart;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return Kind::Cell;
    default:
        return Kind::Unwrap;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
}

template <typename Names> bool oneOf(std::string_view name, const Names& names) {
    return std::any_of(std::begin(names), std::end(names),
                       [name](std::string_view n) { return equalsIgnoringCase(name, n); });
}

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return oneOf<std::initializer_list<std::string_view>>(name, names);
}

// A length or count of at most three digits ("120", "50%", "+1", "10px"):
// anything larger only makes the layout huge or slow.
bool isSmallNumber(std::string_view value) {
    const std::size_t begin = value.find_first_not_of(" \t\n\r\f");
    const std::size_t end = value.find_last_not_of(" \t\n\r\f");
    if (begin == std::string_view::npos)
        return false;
    value = value.substr(begin, end - begin + 1);
    if (!value.empty() && (value.front() == '+' || value.front() == '-'))
        value.remove_prefix(1);
    if (value.ends_with('%'))
        value.remove_suffix(1);
    else if (value.size() > 2 && equalsIgnoringCase(value.substr(value.size() - 2), "px"))
        value.remove_suffix(2);
    return !value.empty() && value.size() <= 3 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A link target: a relative address, or http, https or mailto.
bool isSafeLink(std::string_view value) {
    const std::size_t colon = value.find(':');
    const std::size_t slash = value.find_first_of("/?#");
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon))
        return true;
    std::string_view scheme = value.substr(0, colon);
    const std::size_t begin = scheme.find_first_not_of(" \t\n\r\f");
    scheme = begin == std::string_view::npos ? std::string_view() : scheme.substr(begin);
    return oneOf(scheme, {"http", "https", "mailto"});
}

// One style declaration worth keeping: properties that change how text looks,
// with no external resource and no length of four digits or more (a font
// thousands of pixels high, a margin that pushes the text out of sight).
bool isSafeDeclaration(std::string_view property, std::string_view value) {
    static constexpr std::string_view kLooks[]{
        "color",        "background-color", "font-family",     "font-weight",    "font-style",
        "font-variant", "text-decoration",  "text-align",      "vertical-align", "list-style-type",
        "border-style", "border-color",     "border-collapse", "text-transform"};
    // No widths: a table column set a pixel wide makes the engine lay its
    // text out a character to a line, several times over.
    static constexpr std::string_view kSizes[]{
        "font-size",      "line-height",  "text-indent",   "margin",       "margin-top",
        "margin-bottom",  "margin-left",  "margin-right",  "padding",      "padding-top",
        "padding-bottom", "padding-left", "padding-right", "border-width", "border",
        "border-spacing", "font"};
    const bool looks = oneOf(property, kLooks);
    if (!looks && !oneOf(property, kSizes))
        return false;
    for (char c : value)
        if (c == '(' || c == '\\' || c == '@' || c == '<' || c == '>' || c == '"')
            return false;
    if (looks)
        return true;
    int digits = 0;
    for (char c : value) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 3)
            return false;
    }
    return true;
}

// The declarations of a style attribute worth keeping, or an empty string.
std::string safeStyle(std::string_view style) {
    std::string kept;
    while (!style.empty()) {
        const std::size_t end = std::min(style.find(';'), style.size());
        const std::string_view declaration = style.substr(0, end);
        style.remove_prefix(std::min(end + 1, style.size()));
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto trimmed = [](std::string_view s) {
            const std::size_t b = s.find_first_not_of(" \t\n\r\f");
            if (b == std::string_view::npos)
                return std::string_view();
            return s.substr(b, s.find_last_not_of(" \t\n\r\f") - b + 1);
        };
        const std::string_view property = trimmed(declaration.substr(0, colon));
        const std::string_view value = trimmed(declaration.substr(colon + 1));
        if (value.empty() || !isSafeDeclaration(property, value))
            continue;
        kept.append(property).append(":").append(value).append(";");
    }
    return kept;
}

// The attribute as written out, or nothing when it is left out.
std::optional<std::string> safeAttribute(GumboTag tag, const GumboAttribute& attribute) {
    const std::string_view name = attribute.name; // lower case from the parser
    const std::string_view value = attribute.value;
    if (value.size() > std::size_t(kMaxAttributeChars))
        return std::nullopt;
    if (name == "style") {
        std::string style = safeStyle(value);
        return style.empty() ? std::nullopt : std::optional(std::move(style));
    }
    if (name == "href")
        return tag == GUMBO_TAG_A && isSafeLink(value) ? std::optional(std::string(value))
                                                       : std::nullopt;
    if (name == "src" || name == "alt")
        return tag == GUMBO_TAG_IMG ? std::optional(std::string(value)) : std::nullopt;
    if (name == "name")
        return tag == GUMBO_TAG_A ? std::optional(std::string(value)) : std::nullopt;
    if (oneOf(name, {"color", "bgcolor", "face", "align", "valign", "dir", "type", "title"}))
        return std::string(value);
    if (oneOf(name, {"width", "height"}) && tag != GUMBO_TAG_IMG && tag != GUMBO_TAG_HR)
        return std::nullopt; // see the style widths
    if (oneOf(name, {"size", "width", "height", "border", "cellpadding", "cellspacing", "start",
                     "value"}))
        return isSmallNumber(value) ? std::optional(std::string(value)) : std::nullopt;
    // A cell spanning hundreds of columns makes the table that many columns
    // wide for every row.
    if (oneOf(name, {"colspan", "rowspan"}))
        return isSmallNumber(value) && std::atoi(value.data()) <= 50
                   ? std::optional(std::string(value))
                   : std::nullopt;
    return std::nullopt;
}

bool isSpace(QChar c) {
    return c.isSpace();
}

// Writes the subset of one parsed document.
class SubsetWriter {
public:
    QString take() { return std::move(m_out); }

    // Writes the body's content; false when it was cut short.
    bool write(const GumboNode* root) {
        const GumboNode* body = nullptr;
        const GumboVector& top = root->v.element.children;
        for (unsigned i = 0; i < top.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(top.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
                body = child;
        }
        if (!body)
            return true;
        m_stack.push_back(Frame{body, 0, {}, Kind::Unwrap, false, false});
        while (!m_stack.empty() && !m_cut) {
            Frame& frame = m_stack.back();
            const GumboVector& children = frame.node->v.element.children;
            if (frame.next == children.length) {
                leave();
                continue;
            }
            visit(static_cast<const GumboNode*>(children.data[frame.next++]));
        }
        if (m_cut) {
            // The ellipsis goes where the text stopped, but not between a
            // table's rows, where nothing shows.
            while (!m_stack.empty() && inTableStructure())
                leave();
            m_out += QChar(0x2026);
            while (!m_stack.empty())
                leave();
        }
        return !m_cut;
    }

private:
    struct Frame {
        const GumboNode* node;
        unsigned next;
        QString endTag; // empty when the element was left out
        Kind kind;
        bool pre;
        bool tableFlattened; // of the enclosing table, to restore
    };

    void visit(const GumboNode* node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            text(QString::fromUtf8(node->v.text.text));
            return;
        case GUMBO_NODE_ELEMENT:
            element(node);
            return;
        default: // comments, templates, documents
            return;
        }
    }

    void element(const GumboNode* node) {
        const GumboElement& e = node->v.element;
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML)
            return;
        const Kind kind = kindOf(e.tag);
        if (kind == Kind::Drop)
            return;
        const QLatin1String name(gumbo_normalized_tagname(e.tag));
        if (kind == Kind::Void) {
            // A line break or image stays where it is; a rule is a block.
            if (e.tag != GUMBO_TAG_HR && !flushBreak())
                return;
            if (!countElement())
                return;
            m_out += QLatin1Char('<') + name;
            attributes(e);
            m_out += QLatin1Char('>');
            if (e.tag != GUMBO_TAG_IMG)
                lineStart();
            return;
        }
        const bool block = isBlock(kind);
        bool written = kind != Kind::Unwrap && m_depth < kMaxDepth;
        if (kind == Kind::Table)
            // Room for the row group, row and cell below it.
            written = written && m_tableDepth < kMaxTableDepth && m_depth + 4 <= kMaxDepth;
        else if (kind == Kind::TablePart || kind == Kind::Cell)
            written = written && m_tableDepth > 0 && !m_tableFlattened;
        Frame frame{node, 0, {}, kind, m_pre, m_tableFlattened};
        if (written) {
            if (!block && kind != Kind::Cell && !flushBreak())
                return;
            if (!countElement())
                return;
            m_out += QLatin1Char('<') + name;
            attributes(e);
            m_out += QLatin1Char('>');
            frame.endTag = QStringLiteral("</") + name + QLatin1Char('>');
            ++m_depth;
            if (kind == Kind::Table) {
                ++m_tableDepth;
                m_tableFlattened = false;
            }
            if (block || kind == Kind::Cell)
                lineStart();
        } else {
            if (kind == Kind::Table)
                m_tableFlattened = true;
            if (block)
                breakLine();
        }
        if (e.tag == GUMBO_TAG_PRE)
            m_pre = true;
        m_stack.push_back(std::move(frame));
    }

    // Whether the innermost element written is a table, row group or row.
    bool inTableStructure() const {
        for (auto frame = m_stack.rbegin(); frame != m_stack.rend(); ++frame)
            if (!frame->endTag.isEmpty())
                return frame->kind == Kind::Table || frame->kind == Kind::TablePart;
        return false;
    }

    static bool isBlock(Kind kind) {
        return kind == Kind::Block || kind == Kind::Table || kind == Kind::TablePart;
    }

    void leave() {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        m_pre = frame.pre;
        const bool block =
            frame.kind == Kind::Block || frame.kind == Kind::Table || frame.kind == Kind::TablePart;
        if (!frame.endTag.isEmpty()) {
            m_out += frame.endTag;
            --m_depth;
            if (frame.kind == Kind::Table)
                --m_tableDepth;
            if (block || frame.kind == Kind::Cell)
                lineStart();
        } else if (block) {
            breakLine();
        } else if (frame.kind == Kind::Cell) {
            separate();
        }
        m_tableFlattened = frame.tableFlattened;
    }

    // One more element written, unless that would pass the limit.
    bool countElement() {
        if (m_elements >= kMaxElements) {
            m_cut = true;
            return false;
        }
        ++m_elements;
        return true;
    }

    void attributes(const GumboElement& e) {
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            const std::optional<std::string> value = safeAttribute(e.tag, *attribute);
            if (!value)
                continue;
            m_out += QLatin1Char(' ') + QLatin1String(attribute->name) + QStringLiteral("=\"");
            escape(QString::fromStdString(*value), true);
            m_out += QLatin1Char('"');
        }
    }

    void escape(const QString& value, bool attribute) {
        for (QChar c : value) {
            if (c == QLatin1Char('&'))
                m_out += QStringLiteral("&amp;");
            else if (c == QLatin1Char('<'))
                m_out += QStringLiteral("&lt;");
            else if (c == QLatin1Char('>'))
                m_out += QStringLiteral("&gt;");
            else if (attribute && c == QLatin1Char('"'))
                m_out += QStringLiteral("&quot;");
            else
                m_out += c;
        }
    }

    // Text, escaped, with a break in every run of kMaxWordChars characters
    // (of a line, in preformatted text) and cut at kMaxTextChars.
    void text(const QString& value) {
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value[i];
            const bool breaksRun = m_pre ? c == QLatin1Char('\n') : isSpace(c);
            if (breaksRun) {
                m_run = 0;
            } else if (m_run >= kMaxWordChars && !c.isLowSurrogate()) {
                m_out += m_pre ? QChar(QLatin1Char('\n')) : QChar(0x200B);
                m_run = 0;
            }
            if (m_textChars >= kMaxTextChars) {
                m_cut = true;
                return;
            }
            if (!isSpace(c)) {
                if (!flushBreak())
                    return;
                m_atLineStart = false;
            }
            ++m_textChars;
            if (!breaksRun)
                ++m_run;
            if (c == QLatin1Char('&'))
                m_out += QStringLiteral("&amp;");
            else if (c == QLatin1Char('<'))
                m_out += QStringLiteral("&lt;");
            else if (c == QLatin1Char('>'))
                m_out += QStringLiteral("&gt;");
            else
                m_out += c;
        }
    }

    // A block was opened or closed: a new line starts.
    void lineStart() {
        m_atLineStart = true;
        m_pendingBreak = false;
        m_run = 0;
    }

    // A block left out still ends its line: a line break is written before
    // whatever inline content follows, unless a block comes first.
    void breakLine() {
        if (!m_atLineStart)
            m_pendingBreak = true;
        m_run = 0;
    }

    // Writes the pending line break; false when the element limit was reached.
    bool flushBreak() {
        if (!m_pendingBreak)
            return true;
        m_pendingBreak = false;
        if (!countElement())
            return false;
        m_out += QStringLiteral("<br>");
        m_atLineStart = true;
        return true;
    }

    // The cells of a table left out are set apart by a space.
    void separate() {
        if (m_atLineStart || m_pendingBreak || m_run == 0)
            return;
        m_out += QLatin1Char(' ');
        m_run = 0;
    }

    QString m_out;
    std::vector<Frame> m_stack;
    int m_depth = 0;
    int m_tableDepth = 0;
    bool m_tableFlattened = false;
    bool m_pre = false;
    int m_elements = 0;
    int m_textChars = 0;
    int m_run = 0;
    bool m_atLineStart = true;
    bool m_pendingBreak = false;
    bool m_cut = false;
};

// Parses the first part of `input` the bounds allow; null when the parser went
// over its budget.
QString subsetOfPrefix(QByteArrayView input, int maxTags, bool& overBudget) {
    const InputPrefix prefix = boundedInput(input, maxTags);
    ParserArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &arenaAllocate;
    options.deallocator = &arenaFree;
    options.userdata = &arena;
    options.max_errors = 0;
    // The arena frees the tree with everything else.
    const GumboOutput* output = parseWithin(arena, &options, input.data(), size_t(prefix.length));
    overBudget = output == nullptr;
    if (!output)
        return {};
    SubsetWriter writer;
    const bool whole = writer.write(output->root);
    QString subset = writer.take();
    if (whole && prefix.cut)
        subset += QChar(0x2026);
    return subset;
}

} // namespace

QString safeHtmlSubset(QByteArrayView utf8) {
    bool overBudget = false;
    QString subset = subsetOfPrefix(utf8, kMaxInputTags, overBudget);
    if (overBudget)
        subset = subsetOfPrefix(utf8, kFallbackInputTags, overBudget);
    if (overBudget)
        return QString(QChar(0x2026));
    return subset;
}

QString safeHtmlSubset(const QString& html) {
    // Every character takes at least one byte: one more than the parser reads
    // is enough to tell that the rest is cut off.
    return safeHtmlSubset(QByteArrayView(html.left(qsizetype(kMaxInputBytes) + 1).toUtf8()));
}

} // namespace vestrel
