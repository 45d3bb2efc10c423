/*
 * Gives integration tests a way to check a coroutine's failure as text, a second SQLite connection
 * of their own to a history file, and a ready-made history row. RawDb registers its connection
 * under a new random name, so several instances can be open at once, and scalar() and exec() both
 * go through rows(), which throws on any prepare or exec error.
 */
#pragma once

#include "database/tabels/rss_history_item_table.h"

#include <QCoroTask>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <exception>
#include <stdexcept>
#include <vector>

namespace vestrel::test {

// The error text a task fails with, or "" when it succeeds.
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task) {
    try {
        // Only exceptions derived from std::exception become text; any other thrown type escapes
        // the returned task.
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

// A second, test-side connection to a history file, used on the test thread to
// prepare files and look at what the repository wrote.
class RawDb {
public:
    explicit RawDb(const QString& path)
        : m_name(QStringLiteral("raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error("cannot open " + path.toStdString());
    }
    ~RawDb() {
        // The handle from database() is a temporary that is gone before removeDatabase runs, so no
        // copy of this connection is left alive.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    std::vector<QVariantList> rows(const QString& sql, const QVariantList& bound = {}) const {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.prepare(sql))
            throw std::runtime_error(query.lastError().text().toStdString());
        // Values bind by position: bound[0] fills the first placeholder.
        for (int i = 0; i < bound.size(); ++i)
            query.bindValue(i, bound[i]);
        if (!query.exec())
            throw std::runtime_error(query.lastError().text().toStdString());
        std::vector<QVariantList> out;
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            out.push_back(row);
        }
        return out;
    }
    QVariant scalar(const QString& sql) const {
        const auto result = rows(sql);
        return result.empty() || result.front().isEmpty() ? QVariant() : result.front().front();
    }
    void exec(const QString& sql, const QVariantList& bound = {}) const { rows(sql, bound); }

private:
    QString m_name;
};

// A row as the notification queue would record it.
inline RSSHistoryItemTableCompanion sampleRow(const QString& title) {
    RSSHistoryItemTableCompanion row;
    row.rssUrl = QStringLiteral("https://feeds.example.test/channel-7.xml");
    // The guid comes from the title, so "Hello" gives "guid-Hello" and distinct titles give
    // distinct guids.
    row.rssGuid = QStringLiteral("guid-") + title;
    row.rssTitle = title;
    row.action = QStringLiteral("displayed");
    row.channel = qint64(7);
    return row;
}

} // namespace vestrel::test
