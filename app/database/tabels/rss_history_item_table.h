#pragma once

#include "models/rss_history_item_model.h"
#include "utils/instant.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace vestrel {

// One full row of the history table. Date-times are held as local instants with
// whole seconds, as they are read back from the file.
struct RSSHistoryItemTableData {
    // Declared so that the type is not an aggregate (coroutine rules: utils/async.h).
    RSSHistoryItemTableData() = default;

    qint64 id = 0;
    std::optional<QString> rssUrl;
    std::optional<Instant> rssPubDate;
    std::optional<QString> rssGuid;
    std::optional<QString> rssTitle;
    std::optional<QString> rssLink;
    std::optional<Instant> retrievedDate;
    std::optional<QString> action;
    std::optional<qint64> channel;
    std::optional<QString> desktopUuid;
    std::optional<QString> localIpAddress;
    std::optional<QString> hostname;
    std::optional<QString> timezone;
    std::optional<QString> createdDateWithZoneTimezone;
    std::optional<QString> modifiedDateWithZoneTimezone;
    std::optional<QString> retrievedDateWithZoneTimezone;
    std::optional<QString> rssPubDateWithZoneTimezone;
    std::optional<QString> userName;

    bool operator==(const RSSHistoryItemTableData&) const = default;

    // "RSSHistoryItemTableData(id: 1, rssUrl: …, …, userName: …)", null as "null".
    QString toString() const;
};

// One field of a partial row: absent, or present with a value that may be null.
template <typename T> struct Value {
    bool present = false;
    std::optional<T> value;

    Value() = default;
    Value(T v)
        : present(true)
        , value(std::move(v)) {}

    static Value absent() { return {}; }
    static Value null() {
        Value v;
        v.present = true;
        return v;
    }

    bool operator==(const Value&) const = default;
};

// A partial row for inserts: only present fields are written; absent ones are
// NULL, and an absent id is assigned by SQLite.
struct RSSHistoryItemTableCompanion {
    // Not an aggregate, for the same reason as RSSHistoryItemTableData.
    RSSHistoryItemTableCompanion() = default;

    Value<qint64> id;
    Value<QString> rssUrl;
    Value<Instant> rssPubDate;
    Value<QString> rssGuid;
    Value<QString> rssTitle;
    Value<QString> rssLink;
    Value<Instant> retrievedDate;
    Value<QString> action;
    Value<qint64> channel;
    Value<QString> desktopUuid;
    Value<QString> localIpAddress;
    Value<QString> hostname;
    Value<QString> timezone;
    Value<QString> createdDateWithZoneTimezone;
    Value<QString> modifiedDateWithZoneTimezone;
    Value<QString> retrievedDateWithZoneTimezone;
    Value<QString> rssPubDateWithZoneTimezone;
    Value<QString> userName;

    bool operator==(const RSSHistoryItemTableCompanion&) const = default;

    // Throws std::invalid_argument naming the field when a present value does
    // not suit its column. Types are fixed by the fields, so what remains is a
    // null id.
    void validateIntegrity() const;
};

// The history table: its schema, and the mapping between rows and column values.
class RSSHistoryItemTable {
public:
    struct Column {
        const char* name;  // SQL name
        const char* field; // field name in the row types
        const char* type;  // SQL type
        bool notNull;
    };

    static constexpr const char* kTableName = "r_s_s_history_item_table";
    static const std::array<Column, 18>& columns();

    QString actualTableName() const { return QString::fromLatin1(kTableName); }
    QString createTableStatement() const;

    // The current row of `query`, read by column name.
    RSSHistoryItemTableData map(const QSqlQuery& query) const;

    // (column name, value) of every present field, in column order. Date-times
    // become whole seconds since the epoch; a present null becomes a typed NULL.
    std::vector<std::pair<QString, QVariant>>
    columnValues(const RSSHistoryItemTableCompanion& row) const;
};

// A partial row as JSON text, and back: its present columns by SQL name, each
// with its column value (text, whole seconds, integer or null). Decoding
// throws std::invalid_argument for text that is not such a row. A row read
// back writes the very column values the original would have.
QByteArray encodeHistoryRow(const RSSHistoryItemTableCompanion& row);
RSSHistoryItemTableCompanion decodeHistoryRow(const QByteArray& text);

// The record uploaded for a saved row: its values, the row's "timezone" as
// the zone, each absent text as "" and each absent instant as the epoch.
RssHistoryItemModel uploadRecordOf(const RSSHistoryItemTableCompanion& row);

} // namespace vestrel
