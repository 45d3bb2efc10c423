#include "database/tabels/rss_history_item_table.h"

#include "utils/bounded_json.h"

#include <QMetaType>
#include <QStringList>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vestrel {

namespace {

// Calls fn(column index, field) for every field of a row type, in column order.
template <typename Row, typename Fn> void forEachField(Row& row, Fn&& fn) {
    fn(0, row.id);
    fn(1, row.rssUrl);
    fn(2, row.rssPubDate);
    fn(3, row.rssGuid);
    fn(4, row.rssTitle);
    fn(5, row.rssLink);
    fn(6, row.retrievedDate);
    fn(7, row.action);
    fn(8, row.channel);
    fn(9, row.desktopUuid);
    fn(10, row.localIpAddress);
    fn(11, row.hostname);
    fn(12, row.timezone);
    fn(13, row.createdDateWithZoneTimezone);
    fn(14, row.modifiedDateWithZoneTimezone);
    fn(15, row.retrievedDateWithZoneTimezone);
    fn(16, row.rssPubDateWithZoneTimezone);
    fn(17, row.userName);
}

// --- reading a result row

void read(const QSqlQuery& query, const QString& column, qint64& field) {
    field = query.value(column).toLongLong();
}

void read(const QSqlQuery& query, const QString& column, std::optional<qint64>& field) {
    if (query.isNull(column))
        field.reset();
    else
        field = query.value(column).toLongLong();
}

void read(const QSqlQuery& query, const QString& column, std::optional<QString>& field) {
    if (query.isNull(column))
        field.reset();
    else
        field = query.value(column).toString();
}

void read(const QSqlQuery& query, const QString& column, std::optional<Instant>& field) {
    if (query.isNull(column))
        field.reset();
    else
        field = Instant::fromSecondsSinceEpochLocal(query.value(column).toLongLong());
}

// --- column values of a companion

QVariant toColumn(const std::optional<qint64>& value) {
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<qint64>());
}

QVariant toColumn(const std::optional<QString>& value) {
    if (!value)
        return QVariant(QMetaType::fromType<QString>());
    // A null QString would be bound as NULL; present text, even empty, is text.
    return value->isNull() ? QVariant(QStringLiteral("")) : QVariant(*value);
}

QVariant toColumn(const std::optional<Instant>& value) {
    return value ? QVariant::fromValue(value->secondsSinceEpoch())
                 : QVariant(QMetaType::fromType<qint64>());
}

// --- JSON form of a partial row

nlohmann::json toJson(const std::optional<qint64>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json toJson(const std::optional<QString>& value) {
    return value ? nlohmann::json(value->toStdString()) : nlohmann::json(nullptr);
}

nlohmann::json toJson(const std::optional<Instant>& value) {
    return value ? nlohmann::json(value->secondsSinceEpoch()) : nlohmann::json(nullptr);
}

void fromJson(const nlohmann::ordered_json& json, std::optional<qint64>& value) {
    if (!json.is_number_integer())
        throw std::invalid_argument("a history row column is not an integer");
    value = json.get<qint64>();
}

void fromJson(const nlohmann::ordered_json& json, std::optional<QString>& value) {
    if (!json.is_string())
        throw std::invalid_argument("a history row column is not text");
    value = QString::fromStdString(json.get<std::string>());
}

void fromJson(const nlohmann::ordered_json& json, std::optional<Instant>& value) {
    if (!json.is_number_integer())
        throw std::invalid_argument("a history row date-time is not a number of seconds");
    value = Instant{Instant::TimePoint{std::chrono::seconds{json.get<qint64>()}}, true};
}

// --- text form

QString text(qint64 value) {
    return QString::number(value);
}

QString text(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString text(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

QString text(const std::optional<Instant>& value) {
    return value ? value->toIso8601() : QStringLiteral("null");
}

} // namespace

QString RSSHistoryItemTableData::toString() const {
    QStringList parts;
    forEachField(*this, [&](int index, const auto& field) {
        parts << QStringLiteral("%1: %2").arg(
            QLatin1String(RSSHistoryItemTable::columns()[index].field), text(field));
    });
    return QStringLiteral("RSSHistoryItemTableData(") + parts.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

void RSSHistoryItemTableCompanion::validateIntegrity() const {
    if (id.present && !id.value)
        throw std::invalid_argument("RSSHistoryItemTableCompanion: id must not be null");
}

const std::array<RSSHistoryItemTable::Column, 18>& RSSHistoryItemTable::columns() {
    static const std::array<Column, 18> list{{
        {"id", "id", "INTEGER", true},
        {"rss_url", "rssUrl", "TEXT", false},
        {"rss_pub_date", "rssPubDate", "INTEGER", false},
        {"rss_guid", "rssGuid", "TEXT", false},
        {"rss_title", "rssTitle", "TEXT", false},
        {"rss_link", "rssLink", "TEXT", false},
        {"retrieved_date", "retrievedDate", "INTEGER", false},
        {"action", "action", "TEXT", false},
        {"channel", "channel", "INTEGER", false},
        {"desktop_uuid", "desktopUuid", "TEXT", false},
        {"local_ip_address", "localIpAddress", "TEXT", false},
        {"hostname", "hostname", "TEXT", false},
        {"timezone", "timezone", "TEXT", false},
        {"created_date_with_zone_timezone", "createdDateWithZoneTimezone", "TEXT", false},
        {"modified_date_with_zone_timezone", "modifiedDateWithZoneTimezone", "TEXT", false},
        {"retrieved_date_with_zone_timezone", "retrievedDateWithZoneTimezone", "TEXT", false},
        {"rss_pub_date_with_zone_timezone", "rssPubDateWithZoneTimezone", "TEXT", false},
        {"user_name", "userName", "TEXT", false},
    }};
    return list;
}

QString RSSHistoryItemTable::createTableStatement() const {
    QStringList definitions;
    for (const Column& column : columns()) {
        QString definition =
            QStringLiteral("\"%1\" %2 %3")
                .arg(QLatin1String(column.name), QLatin1String(column.type),
                     column.notNull ? QStringLiteral("NOT NULL") : QStringLiteral("NULL"));
        if (QLatin1String(column.name) == QLatin1String("id"))
            definition += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
        definitions << definition;
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2);")
        .arg(actualTableName(), definitions.join(QStringLiteral(", ")));
}

RSSHistoryItemTableData RSSHistoryItemTable::map(const QSqlQuery& query) const {
    RSSHistoryItemTableData row;
    forEachField(row, [&](int index, auto& field) {
        read(query, QLatin1String(columns()[index].name), field);
    });
    return row;
}

std::vector<std::pair<QString, QVariant>>
RSSHistoryItemTable::columnValues(const RSSHistoryItemTableCompanion& row) const {
    std::vector<std::pair<QString, QVariant>> values;
    forEachField(row, [&](int index, const auto& field) {
        if (field.present)
            values.emplace_back(QLatin1String(columns()[index].name), toColumn(field.value));
    });
    return values;
}

QByteArray encodeHistoryRow(const RSSHistoryItemTableCompanion& row) {
    nlohmann::json object = nlohmann::json::object();
    forEachField(row, [&](int index, const auto& field) {
        if (field.present)
            object[RSSHistoryItemTable::columns()[index].name] = toJson(field.value);
    });
    return QByteArray::fromStdString(object.dump());
}

RSSHistoryItemTableCompanion decodeHistoryRow(const QByteArray& text) {
    nlohmann::ordered_json object;
    try {
        object = parseBoundedJson(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("a history row that is not JSON: ") + e.what());
    }
    if (!object.is_object())
        throw std::invalid_argument("a history row that is not a JSON object");
    RSSHistoryItemTableCompanion row;
    forEachField(row, [&](int index, auto& field) {
        const auto it = object.find(RSSHistoryItemTable::columns()[index].name);
        if (it == object.end())
            return;
        field.present = true;
        if (!it->is_null())
            fromJson(*it, field.value);
    });
    return row;
}

RssHistoryItemModel uploadRecordOf(const RSSHistoryItemTableCompanion& row) {
    const auto text = [](const Value<QString>& value) {
        return value.value.value_or(QString());
    };
    RssHistoryItemModel record;
    record.rssUrl = text(row.rssUrl);
    record.rssPubdate = row.rssPubDate.value.value_or(Instant{});
    record.rssGuid = text(row.rssGuid);
    record.rssTitle = text(row.rssTitle);
    record.rssLink = text(row.rssLink);
    record.retrievedDate = row.retrievedDate.value.value_or(Instant{});
    record.action = text(row.action);
    record.channel = row.channel.value.value_or(0);
    record.desktopUuid = text(row.desktopUuid);
    record.localIpAddress = text(row.localIpAddress);
    record.hostname = text(row.hostname);
    record.zone = text(row.timezone);
    return record;
}

} // namespace vestrel
