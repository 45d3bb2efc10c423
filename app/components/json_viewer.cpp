/*
 * Draws a JSON document as a tree of coloured, monospaced text lines that can be collapsed and
 * selected. The document is turned into a tree of nodes: objects and arrays become container nodes
 * and everything else becomes a leaf. Each node appends its current lines to a flat vector of
 * JsonLine. The viewer keeps that vector, paints only the rows in view, and maps mouse points to
 * line and column positions for selection. Flipping a container replaces only that node's block of
 * lines. Nodes hold references into the viewer's own document copy, and each header line points
 * back to its node.
 */
#include "components/json_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vestrel {

namespace {

// Gap in pixels on the left, and on both sides when computing the content width.
constexpr int kPadding = 4;

const QColor kKeyColor(0x7b, 0x1f, 0xa2);     // purple
const QColor kPunctuation(Qt::black);         // ": " and commas
const QColor kBracketColor(0x42, 0x42, 0x42); // dark grey, bold
const QColor kStringColor(0x2e, 0x7d, 0x32);  // green
const QColor kNumberColor(0xef, 0x6c, 0x00);  // orange
const QColor kBoolColor(0x15, 0x65, 0xc0);    // blue
const QColor kNullColor(0x61, 0x61, 0x61);    // dark grey
const QColor kOtherColor(Qt::black);

// Text is shown as it is, without escapes; only control characters, which
// would break the line, are shown as blanks.
QString displayText(const std::string& utf8) {
    // Each QChar is tested, so a character outside the basic plane, stored as two surrogates, is
    // left as it is; "a\tb" becomes "a b".
    QString text = QString::fromStdString(utf8);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text;
}

} // namespace

// --- Nodes -------------------------------------------------------------------

JsonNode::JsonNode(const nlohmann::ordered_json& value, std::optional<QString> key, bool isLast,
                   int depth)
    : value(value)
    , key(std::move(key))
    , isLast(isLast)
    , depth(depth) {}

JsonLine JsonNode::startLine() const {
    JsonLine line;
    // Two blanks per depth: a value at depth 3 starts after six blanks.
    line.text = QString(2 * depth, QLatin1Char(' '));
    if (key) {
        // Keys are quoted here because they arrive without quotes, already passed through
        // displayText by the object node.
        append(line, QLatin1Char('"') + *key + QLatin1Char('"'), kKeyColor);
        append(line, QStringLiteral(": "), kPunctuation);
    }
    return line;
}

// Empty text adds no span, so the empty comma() of a last element leaves no trace; each span's
// start is the line length before the text is added.
void JsonNode::append(JsonLine& line, const QString& text, const QColor& color, bool bold) {
    if (text.isEmpty())
        return;
    line.spans.push_back(
        {static_cast<int>(line.text.size()), static_cast<int>(text.size()), color, bold});
    line.text += text;
}

void JsonContainerNode::toggle() {
    // An empty object or array has nothing to hide, so it stays in its single "{}" or "[]" form.
    if (isEmpty())
        return;
    _isExpanded = !_isExpanded;
    // Dropping the children on collapse means the next expand builds new nodes with default state,
    // so nested containers that were collapsed come back expanded.
    if (!_isExpanded)
        children.clear();
}

void JsonContainerNode::appendLines(std::vector<JsonLine>& lines) {
    // A container takes one of three shapes: empty as a single "{}" line, collapsed as "{ ... },"
    // or expanded as a header, its children's lines and a closing line.
    JsonLine header = startLine();
    if (isEmpty()) {
        append(header, openBracket() + closeBracket(), kBracketColor, true);
        // No header pointer is set here, so clicks on an empty container do nothing.
        lines.push_back(std::move(header));
        return;
    }
    // From here the line is clickable: toggleLine and mouseReleaseEvent find the node through this
    // pointer.
    header.header = this;
    if (!_isExpanded) {
        header.chevron = JsonLine::Chevron::Collapsed;
        append(header, openBracket() + QStringLiteral(" ... ") + closeBracket(), kBracketColor,
               true);
        append(header, comma(), kPunctuation);
        lines.push_back(std::move(header));
        return;
    }
    header.chevron = JsonLine::Chevron::Expanded;
    append(header, openBracket(), kBracketColor, true);
    lines.push_back(std::move(header));
    // Children are built lazily the first time the node is drawn expanded, and again after every
    // collapse.
    if (children.empty())
        buildChildren();
    for (const auto& child : children)
        child->appendLines(lines);
    JsonLine closing;
    // The closing line starts at the padding, not after the chevron column, so its text begins
    // further left than the header's.
    closing.hasColumn = false;
    closing.text = QString(2 * depth, QLatin1Char(' '));
    append(closing, closeBracket(), kBracketColor, true);
    append(closing, comma(), kPunctuation);
    lines.push_back(std::move(closing));
}

// lineCount must equal what appendLines produced last time, because toggleLine uses it to know how
// many lines to erase. It counts 2 for the header and closing lines plus each child's own count.
// An expanded object with two leaf children gives 2 + 1 + 1 = 4.
int JsonContainerNode::lineCount() const {
    if (isEmpty() || !_isExpanded)
        return 1;
    int count = 2;
    for (const auto& child : children)
        count += child->lineCount();
    return count;
}

void JsonObjectNode::buildChildren() {
    // Only the element whose position is count - 1 is marked last, so it alone gets no trailing
    // comma.
    const std::size_t count = value.size();
    std::size_t i = 0;
    children.reserve(count);
    for (auto it = value.begin(); it != value.end(); ++it, ++i)
        children.push_back(_buildJsonNode(*it, displayText(it.key()), i + 1 == count, depth + 1));
}

// Array elements get no key, so their lines show only the value.
void JsonArrayNode::buildChildren() {
    const std::size_t count = value.size();
    children.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        children.push_back(_buildJsonNode(value[i], std::nullopt, i + 1 == count, depth + 1));
}

void JsonPrimitiveNode::appendLines(std::vector<JsonLine>& lines) {
    JsonLine line = startLine();
    if (value.is_string()) {
        append(line,
               QLatin1Char('"') + displayText(value.get_ref<const std::string&>()) +
                   QLatin1Char('"'),
               kStringColor);
    } else if (value.is_number()) {
        // dump() gives the number in JSON form, e.g. 1.5 or -3.
        append(line, QString::fromStdString(value.dump()), kNumberColor);
    } else if (value.is_boolean()) {
        append(line, value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false"),
               kBoolColor);
    } else if (value.is_null()) {
        append(line, QStringLiteral("null"), kNullColor);
    } else {
        // Any other kind, such as binary, is dumped compactly; invalid UTF-8 is replaced rather
        // than thrown on, and control characters are blanked.
        append(line,
               displayText(
                   value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
               kOtherColor);
    }
    append(line, comma(), kPunctuation);
    lines.push_back(std::move(line));
}

// is_object and is_array are checked first, so only non-container values reach the leaf node.
std::unique_ptr<JsonNode> _buildJsonNode(const nlohmann::ordered_json& value,
                                         std::optional<QString> key, bool isLast, int depth) {
    if (value.is_object())
        return std::make_unique<JsonObjectNode>(value, std::move(key), isLast, depth);
    if (value.is_array())
        return std::make_unique<JsonArrayNode>(value, std::move(key), isLast, depth);
    return std::make_unique<JsonPrimitiveNode>(value, std::move(key), isLast, depth);
}

// --- Viewer ------------------------------------------------------------------

JsonViewer::JsonViewer(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_font(treeFont()) {
    // The bold copy is used for bracket spans.
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    // The width of 'M' stands for every character when sizing the content, which assumes a
    // fixed-pitch font.
    m_advance = QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('M'));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The accessible name is set the same whatever document is shown.
    setAccessibleName(QStringLiteral("Configuration"));
}

JsonViewer::~JsonViewer() = default;

QFont JsonViewer::treeFont() {
    QFont font;
    // The family list is queried each time the font is built.
    if (QFontDatabase::families().contains(QStringLiteral("Courier New"))) {
        font = QFont(QStringLiteral("Courier New"));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // A pixel size, not a point size, so the line height of 13 × 1.2 = 15.6 px holds whatever the
    // screen's DPI.
    font.setPixelSize(kFontPixelSize);
    return font;
}

void JsonViewer::setDocument(nlohmann::ordered_json document) {
    // The same document again keeps what the user collapsed and selected.
    if (m_root && document == m_document)
        return;
    // The order matters: lines hold raw pointers into the nodes and nodes hold references into
    // m_document, so both are dropped before the document is replaced.
    m_lines.clear();
    m_root.reset();
    m_document = std::move(document);
    // The root is built expanded, so appendLines builds every level at once.
    m_root = _buildJsonNode(m_document, std::nullopt, true, 0);
    m_root->appendLines(m_lines);
    // Old positions may point past the new lines, so the selection is reset.
    clearSelection();
    updateScrollBars();
    viewport()->update();
}

QStringList JsonViewer::lineTexts() const {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const JsonLine& line : m_lines)
        texts << line.text;
    return texts;
}

bool JsonViewer::toggleLine(int index) {
    if (index < 0 || index >= static_cast<int>(m_lines.size()) || !m_lines[index].header)
        return false;
    // Only container nodes set the header field, so this cast holds for any line that passed the
    // check above.
    auto* node = static_cast<JsonContainerNode*>(m_lines[index].header);
    const int before = node->lineCount();
    node->toggle();
    std::vector<JsonLine> replacement;
    // The reserve is only a capacity guess; appendLines grows the vector as needed.
    replacement.reserve(static_cast<std::size_t>(node->isExpanded() ? 64 : 1));
    node->appendLines(replacement);
    const auto first = m_lines.begin() + index;
    m_lines.erase(first, first + before);
    m_lines.insert(m_lines.begin() + index, std::make_move_iterator(replacement.begin()),
                   std::make_move_iterator(replacement.end()));
    // Line indices after the flipped node shift, so any selection is cleared.
    clearSelection();
    updateScrollBars();
    viewport()->update();
    return true;
}

qreal JsonViewer::lineHeight() const {
    // 13 × 1.2 = 15.6 px per line.
    return kFontPixelSize * kLineHeight;
}

qreal JsonViewer::textLeft(const JsonLine& line) const {
    // 4 + 14 = 18 px for header and value lines, 4 px for closing lines.
    return kPadding + (line.hasColumn ? kChevronColumn : 0);
}

void JsonViewer::updateScrollBars() {
    int longest = 0;
    for (const JsonLine& line : m_lines)
        longest = std::max(longest, static_cast<int>(line.text.size()));
    m_longestLine = longest;
    // Example: 100 lines give ceil(1560) + 30 = 1590 px; in a 400 px viewport the vertical range
    // is 0..1190.
    const int contentHeight =
        static_cast<int>(std::ceil(static_cast<qreal>(m_lines.size()) * lineHeight())) +
        kSpaceBelow;
    // The width uses the longest line's character count times the 'M' advance.
    const int contentWidth =
        static_cast<int>(std::ceil(kPadding * 2 + kChevronColumn + longest * m_advance));
    const QSize view = viewport()->size();
    // A range of 0 when the content fits hides any scrolling.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(static_cast<int>(std::ceil(lineHeight())));
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(static_cast<int>(std::ceil(m_advance)));
}

void JsonViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The ranges depend on the viewport size, so they are recomputed after every resize.
    updateScrollBars();
}

std::pair<JsonViewer::Position, JsonViewer::Position> JsonViewer::selection() const {
    // With no anchor, the selection is the empty range at the cursor.
    if (!m_anchor)
        return {m_cursor, m_cursor};
    // Position compares by line, then by column, so the pair comes back ordered whichever way the
    // user dragged.
    return std::minmax(*m_anchor, m_cursor);
}

void JsonViewer::clearSelection() {
    m_anchor.reset();
    m_cursor = {};
}

void JsonViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const qreal height = lineHeight();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    const QFontMetricsF metrics(m_font);
    // This centres the font's height in the 15.6 px row and places the baseline by the ascent.
    const qreal baseline = (height - metrics.height()) / 2 + metrics.ascent();
    // Example: scrolled to 100 px with a 200 px viewport, first = 6 and last = 19, capped at the
    // last line; with no lines last is -1 and nothing is drawn.
    const int first = std::max(0, static_cast<int>(top / height));
    const int last = std::min(static_cast<int>(m_lines.size()) - 1,
                              static_cast<int>((top + viewport()->height()) / height));
    const auto [selStart, selEnd] = selection();
    // A plain click sets the anchor equal to the cursor, so it highlights nothing.
    const bool hasSelection = m_anchor && selStart != selEnd;
    QColor highlight =
        palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    // The highlight is half transparent so the coloured text shows through it.
    highlight.setAlpha(90);

    for (int i = first; i <= last; ++i) {
        const JsonLine& line = m_lines[i];
        const qreal y = i * height - top;
        const qreal x0 = textLeft(line) - left;

        if (hasSelection && i >= selStart.line && i <= selEnd.line) {
            const int from = i == selStart.line ? selStart.column : 0;
            const int to = i == selEnd.line ? selEnd.column : static_cast<int>(line.text.size());
            const qreal xFrom = x0 + metrics.horizontalAdvance(line.text.left(from));
            qreal xTo = x0 + metrics.horizontalAdvance(line.text.left(to));
            if (i != selEnd.line)
                xTo += m_advance / 2; // the line end is part of the selection
            painter.fillRect(QRectF(xFrom, y, xTo - xFrom, height), highlight);
        }

        if (line.chevron != JsonLine::Chevron::None) {
            // The chevron is centred in its 14 px column and shifts with horizontal scrolling.
            const QPointF c(kPadding - left + kChevronColumn / 2.0, y + height / 2);
            QPainterPath path;
            if (line.chevron == JsonLine::Chevron::Expanded) {
                path.moveTo(c + QPointF(-3.5, -1.75));
                path.lineTo(c + QPointF(0, 1.75));
                path.lineTo(c + QPointF(3.5, -1.75));
            } else {
                path.moveTo(c + QPointF(-1.75, -3.5));
                path.lineTo(c + QPointF(1.75, 0));
                path.lineTo(c + QPointF(-1.75, 3.5));
            }
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(kBracketColor, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(path);
            painter.restore();
        }

        qreal x = x0;
        for (const JsonLine::Span& span : line.spans) {
            const QString text = line.text.mid(span.start, span.length);
            // The first span may start after the indentation or the key, so x jumps to that
            // offset; later spans follow on from the previous one.
            if (span.start > 0 && &span == &line.spans.front())
                x = x0 + metrics.horizontalAdvance(line.text.left(span.start));
            painter.setFont(span.bold ? m_boldFont : m_font);
            painter.setPen(span.color);
            painter.drawText(QPointF(x, y + baseline), text);
            // The advance is measured with the font just set, so bold spans move x by their bold
            // width.
            x += QFontMetricsF(painter.font()).horizontalAdvance(text);
        }
    }
}

JsonViewer::Position JsonViewer::positionAt(const QPoint& point) const {
    if (m_lines.empty())
        return {};
    const int y = point.y() + verticalScrollBar()->value();
    // The index is clamped, so a point below the last line or above the first maps to that line.
    const int index =
        std::clamp(static_cast<int>(y / lineHeight()), 0, static_cast<int>(m_lines.size()) - 1);
    const JsonLine& line = m_lines[index];
    const qreal x = point.x() + horizontalScrollBar()->value() - textLeft(line);
    const QFontMetricsF metrics(m_font);
    int column = 0;
    qreal edge = 0;
    // A point lands in the gap nearest to it. With 8 px characters, x = 13 passes column 0 (13 ≥
    // 4) and column 1 (13 ≥ 12) but not column 2 (13 < 20), giving column 2.
    while (column < line.text.size()) {
        const qreal width = metrics.horizontalAdvance(line.text.at(column));
        if (x < edge + width / 2)
            break;
        edge += width;
        ++column;
    }
    return {index, column};
}

void JsonViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position().toPoint());
    // Shift keeps an existing anchor and moves only the cursor; without one, the old cursor
    // becomes the anchor.
    if (event->modifiers() & Qt::ShiftModifier) {
        if (!m_anchor)
            m_anchor = m_cursor;
    } else {
        m_anchor = at;
    }
    m_cursor = at;
    m_dragging = true;
    // A press starts as a possible click; mouseMoveEvent marks it as a drag once it travels the
    // platform's drag distance.
    m_moved = false;
    m_pressPoint = event->position().toPoint();
    viewport()->update();
}

void JsonViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    if ((event->position().toPoint() - m_pressPoint).manhattanLength() >=
        QApplication::startDragDistance())
        m_moved = true;
    // The cursor follows the pointer even before the drag distance is reached, so small moves
    // already extend the selection.
    m_cursor = positionAt(event->position().toPoint());
    viewport()->update();
}

void JsonViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    // A drag ends the gesture as a selection and never flips a node.
    if (m_moved)
        return;
    // A click (not a drag) on the header of an object or array flips it.
    const QPoint point = event->position().toPoint();
    // Unlike positionAt, this index is not clamped, so a click below the last line finds no
    // header.
    const int index = static_cast<int>((point.y() + verticalScrollBar()->value()) / lineHeight());
    if (index < static_cast<int>(m_lines.size()) && m_lines[index].header)
        toggleLine(index);
}

void JsonViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click on a header is two clicks: it flips the node twice. On
    // any other line it selects the line's word under the pointer.
    const Position at = positionAt(event->position().toPoint());
    // With no lines, positionAt returns {0, 0} and the empty check short-circuits before any line
    // is read.
    if (m_lines.empty() || m_lines[at.line].header) {
        mousePressEvent(event);
        return;
    }
    const QString& text = m_lines[at.line].text;
    // Word characters are everything but blanks, quotes and commas, so in the line `"name": 12,` a
    // double click on name selects `name:`, and one on 12 selects `12`.
    auto isWordChar = [](QChar c) {
        return !c.isSpace() && c != QLatin1Char('"') && c != QLatin1Char(',');
    };
    int from = at.column;
    int to = at.column;
    while (from > 0 && isWordChar(text.at(from - 1)))
        --from;
    while (to < text.size() && isWordChar(text.at(to)))
        ++to;
    m_anchor = Position{at.line, from};
    m_cursor = Position{at.line, to};
    // Clearing m_dragging keeps the following release from being taken as a click that would flip
    // a header.
    m_dragging = false;
    viewport()->update();
}

void JsonViewer::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Any other key, such as the arrows or Page Down, goes to the scroll area, which scrolls.
    QAbstractScrollArea::keyPressEvent(event);
}

void JsonViewer::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, [this] { copy(); });
    // Copy is disabled when nothing is selected; Select All is always offered.
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void JsonViewer::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Repaints so the highlight switches between the active and inactive palette colours.
    viewport()->update();
}

void JsonViewer::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

QString JsonViewer::selectedText() const {
    if (!m_anchor)
        return {};
    const auto [from, to] = selection();
    if (from == to)
        return {};
    QString text;
    // Inner lines are taken whole and lines are joined with '\n'; the first and last lines are cut
    // at the selection's columns.
    for (int i = from.line; i <= to.line; ++i) {
        const QString& line = m_lines[i].text;
        const int start = i == from.line ? from.column : 0;
        const int end = i == to.line ? to.column : static_cast<int>(line.size());
        text += line.mid(start, end - start);
        if (i != to.line)
            text += QLatin1Char('\n');
    }
    return text;
}

void JsonViewer::selectAll() {
    if (m_lines.empty())
        return;
    m_anchor = Position{0, 0};
    // The cursor goes past the last character of the last line, so the whole text is selected.
    m_cursor = Position{static_cast<int>(m_lines.size()) - 1,
                        static_cast<int>(m_lines.back().text.size())};
    viewport()->update();
}

void JsonViewer::copy() const {
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace vestrel
