#pragma once

// An alert's description is HTML from a feed. The rich-text engine that shows
// it slows down sharply on deep nesting, nested tables, long unbroken words and
// sheer size (seconds to minutes on the UI thread), and it would honour markup
// the pop-up has no use for. safeHtmlSubset() parses the description as a
// browser would and writes it out again as a small, bounded subset of HTML
// that the engine lays out quickly; whatever does not fit is cut off and the
// cut is marked with an ellipsis.

#include <QByteArrayView>
#include <QString>

#include <cstddef>

namespace vestrel {

namespace html_subset {

// Bounds on what is parsed.
// Bytes of the description read; the rest is cut off.
inline constexpr std::size_t kMaxInputBytes = 128 * 1024;
// Tags (start and end) read; the parser's work per tag grows with the depth
// the tags before it built, so the description is cut before the next one.
inline constexpr int kMaxInputTags = 2048;
// Memory the parser may take for one description. Markup that makes it build
// far more than it reads (formatting elements reopened over and over) is
// parsed again with kFallbackInputTags.
inline constexpr std::size_t kMaxParserBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxParserAllocations = 256 * 1024;
inline constexpr int kFallbackInputTags = 128;

// Bounds on what is written out.
// Characters of text; the text is cut there with an ellipsis.
inline constexpr int kMaxTextChars = 12 * 1024;
// Elements written; the rest is cut off with an ellipsis.
inline constexpr int kMaxElements = 512;
// Elements open at once; deeper elements are left out and their content goes
// into the parent (a block's content still starts on a line of its own).
inline constexpr int kMaxDepth = 32;
// Tables open at once (the engine's cost doubles with each level); a table
// deeper than this is written as its cells' content.
inline constexpr int kMaxTableDepth = 2;
// Characters in a row without a place to break the line; a longer run gets a
// zero-width space (a line break inside preformatted text).
inline constexpr int kMaxWordChars = 200;
// Characters of one attribute value; a longer value is left out.
inline constexpr int kMaxAttributeChars = 2048;

} // namespace html_subset

// The description, UTF-8 encoded, reduced to the subset: only elements the
// rich-text engine understands, only attributes that change how text looks
// (link targets kept when relative or http, https or mailto), text escaped,
// within the bounds above. Scripts, style sheets, the head, embedded objects,
// form controls and foreign (SVG, MathML) content are left out together with
// their content; any other element outside the subset is left out and its
// content kept. Plain text stays plain text, escaped. A pure function of its
// input; never throws.
QString safeHtmlSubset(QByteArrayView utf8);
QString safeHtmlSubset(const QString& html);

} // namespace vestrel
