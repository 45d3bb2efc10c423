#pragma once

#include <nlohmann/json.hpp>

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vestrel {

class JsonNode;

// One drawn line of the tree.
struct JsonLine {
    // A run of the text in one colour.
    struct Span {
        int start = 0;
        int length = 0;
        QColor color;
        bool bold = false;
    };
    enum class Chevron { None, Expanded, Collapsed };

    QString text;
    std::vector<Span> spans;
    // Header and value lines start with the chevron column; the closing
    // bracket line of an expanded object or array does not.
    bool hasColumn = true;
    Chevron chevron = Chevron::None;
    // The object or array whose header this is (clicking it flips it), else null.
    JsonNode* header = nullptr;
};

// A node of the tree: its value, its key (none for the root and for array
// elements), whether it is the last element of its parent, and its depth.
class JsonNode {
public:
    JsonNode(const nlohmann::ordered_json& value, std::optional<QString> key, bool isLast,
             int depth);
    virtual ~JsonNode() = default;

    const nlohmann::ordered_json& value;
    const std::optional<QString> key;
    const bool isLast;
    const int depth;

    // Appends the node's lines as they are drawn now.
    virtual void appendLines(std::vector<JsonLine>& lines) = 0;
    // How many lines the node takes now.
    virtual int lineCount() const = 0;

protected:
    // The start of a header or value line: indentation and the key part.
    JsonLine startLine() const;
    static void append(JsonLine& line, const QString& text, const QColor& color, bool bold = false);
    QString comma() const { return isLast ? QString() : QStringLiteral(","); }
};

// An object or an array: a header line that flips between expanded (children
// and a closing bracket line follow) and collapsed. Collapsing discards the
// children, so they all start expanded when shown again.
class JsonContainerNode : public JsonNode {
public:
    using JsonNode::JsonNode;

    bool isExpanded() const { return _isExpanded; }
    bool isEmpty() const { return value.empty(); }
    void toggle();

    void appendLines(std::vector<JsonLine>& lines) override;
    int lineCount() const override;

protected:
    virtual QString openBracket() const = 0;
    virtual QString closeBracket() const = 0;
    virtual void buildChildren() = 0;

    bool _isExpanded = true;
    std::vector<std::unique_ptr<JsonNode>> children;
};

class JsonObjectNode : public JsonContainerNode {
public:
    using JsonContainerNode::JsonContainerNode;

protected:
    QString openBracket() const override { return QStringLiteral("{"); }
    QString closeBracket() const override { return QStringLiteral("}"); }
    void buildChildren() override;
};

class JsonArrayNode : public JsonContainerNode {
public:
    using JsonContainerNode::JsonContainerNode;

protected:
    QString openBracket() const override { return QStringLiteral("["); }
    QString closeBracket() const override { return QStringLiteral("]"); }
    void buildChildren() override;
};

class JsonPrimitiveNode : public JsonNode {
public:
    using JsonNode::JsonNode;

    void appendLines(std::vector<JsonLine>& lines) override;
    int lineCount() const override { return 1; }
};

// A map gives an object node, a list an array node, anything else a leaf.
std::unique_ptr<JsonNode> _buildJsonNode(const nlohmann::ordered_json& value,
                                         std::optional<QString> key, bool isLast, int depth);

// A JSON document drawn as a collapsible tree of monospaced lines. Only the
// lines in view are painted; any text can be selected with the mouse or the
// keyboard and copied.
class JsonViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kFontPixelSize = 13;
    static constexpr qreal kLineHeight = 1.2;
    static constexpr int kChevronColumn = 14;
    static constexpr int kSpaceBelow = 30;

    explicit JsonViewer(QWidget* parent = nullptr);
    ~JsonViewer() override;

    // Shows `document` from its root (no key, last, depth 0), fully expanded;
    // a document equal to the one shown changes nothing.
    void setDocument(nlohmann::ordered_json document);

    // "Courier New" where the system has it, else the system's fixed-width face.
    static QFont treeFont();

    // The lines as drawn now.
    const std::vector<JsonLine>& lines() const { return m_lines; }
    QStringList lineTexts() const;
    // Flips the object or array whose header is line `index`; false when that
    // line is not such a header.
    bool toggleLine(int index);

    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A place in the text: a line and a character offset within it.
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    void updateScrollBars();
    qreal lineHeight() const;
    qreal textLeft(const JsonLine& line) const;
    Position positionAt(const QPoint& viewportPoint) const;
    std::pair<Position, Position> selection() const;
    void clearSelection();

    nlohmann::ordered_json m_document;
    std::unique_ptr<JsonNode> m_root;
    std::vector<JsonLine> m_lines;
    QFont m_font;
    QFont m_boldFont;
    qreal m_advance = 0;
    int m_longestLine = 0;

    std::optional<Position> m_anchor;
    Position m_cursor;
    bool m_dragging = false;
    bool m_moved = false;
    QPoint m_pressPoint;
};

} // namespace vestrel
