/*
 * Parses launch arguments into a ParamMap and helps report them. parseArgs reads the known options
 * with QCommandLineParser and, when parsing succeeds, always sets server_url, zone, token and
 * readonly. describeArgs renders the arguments for the log with token values masked.
 * argumentsRecognised tells whether any option other than readonly carries a value.
 * argumentsProblem finds the first argument holding a control character and names the option it
 * belongs to.
 */
#include "utils/arg_parser.h"

#include "utils/logging/log.h"

#include <QCommandLineParser>

namespace vestrel {

QCoro::Task<ParamMap> parseArgs(QStringList args) {
    ParamMap map;
    QCommandLineParser parser;
    // These three have only long names and each takes a value; readonly, no-readonly and help are
    // flags.
    const QCommandLineOption serverUrl(QStringLiteral("server_url"), {}, QStringLiteral("url"));
    const QCommandLineOption zone(QStringLiteral("zone"), {}, QStringLiteral("zone"));
    const QCommandLineOption token(QStringLiteral("token"), {}, QStringLiteral("token"));
    const QCommandLineOption readonly(QStringLiteral("readonly"));
    const QCommandLineOption noReadonly(QStringLiteral("no-readonly"));
    const QCommandLineOption help(QStringLiteral("help"));
    parser.addOptions({serverUrl, zone, token, readonly, noReadonly, help});

    // QCommandLineParser expects the program name first.
    QStringList argv = args;
    argv.prepend(QStringLiteral("vestrel-desktop-notification"));
    // A parse error, such as an unknown option or a missing value, is logged, and the map is
    // returned empty, without even the readonly key.
    if (!parser.parse(argv)) {
        LoggingFacility::instance().handle(parser.errorText());
        co_return map;
    }

    for (const QCommandLineOption* option : {&serverUrl, &zone, &token}) {
        const QString name = option->names().constFirst();
        // Each key is set even when its option is absent, with an empty value.
        map.set(name, parser.isSet(*option) ? parser.value(*option) : QString());
    }
    // The later of --readonly / --no-readonly wins.
    bool readonlyValue = false;
    // optionNames() lists options in command-line order, repeats included, so "--readonly
    // --no-readonly" gives false.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("readonly"))
            readonlyValue = true;
        else if (name == QLatin1String("no-readonly"))
            readonlyValue = false;
    }
    map.set(QStringLiteral("readonly"), readonlyValue);

    Log::d(QStringLiteral("Parsed args: ") + describeParams(map));
    co_return map;
}

QString describeArgs(const QStringList& args) {
    const QString mask = QLatin1String(LoggingFacility::kMask);
    const QLatin1String tokenEquals("token=");
    QStringList shown = args;
    for (qsizetype i = 0; i < args.size(); ++i) {
        qsizetype start = 0;
        // Leading dashes are skipped, so "-token", "--token" and "---token" are treated alike.
        while (start < args[i].size() && args[i][start] == QLatin1Char('-'))
            ++start;
        const QStringView name = QStringView(args[i]).mid(start);
        // The next argument is masked even when it looks like an option: it
        // may well be the value.
        if (name == QLatin1String("token") && i + 1 < args.size()) {
            // A blank value is left unmasked and so shows as blank.
            if (!args[i + 1].trimmed().isEmpty())
                shown[i + 1] = mask;
        } else if (name.startsWith(tokenEquals) &&
                   !name.mid(tokenEquals.size()).trimmed().isEmpty()) {
            // "--token=abc" becomes "--token=" followed by the mask, keeping its original dashes.
            shown[i] = args[i].left(start + tokenEquals.size()) + mask;
        }
    }
    return QStringLiteral("[") + shown.join(QStringLiteral(", ")) + QStringLiteral("]");
}

bool argumentsRecognised(const ParamMap& map) {
    for (const auto& [key, value] : map) {
        // readonly is skipped because parseArgs always sets it.
        if (key != QLatin1String("readonly") && !paramText(value).trimmed().isEmpty())
            return true;
    }
    return false;
}

namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// "--name" of an option argument ("--name", "--name=value", any number of
// leading dashes), or nothing for a plain value.
std::optional<QString> optionName(const QString& argument) {
    if (!argument.startsWith(QLatin1Char('-')))
        return std::nullopt;
    QString name = argument;
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    // Only the text before the first '=' is the name: "--zone=a=b" gives "zone".
    name = name.section(QLatin1Char('='), 0, 0);
    // A name containing any other character is taken as a plain value.
    for (const QChar c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return std::nullopt;
    return QStringLiteral("--") + name;
}

} // namespace

std::optional<QString> argumentsProblem(const QStringList& args) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!hasControlCharacter(args[i]))
            continue;
        std::optional<QString> name = optionName(args[i]);
        // A plain value with a control character is attributed to the argument before it when that
        // one is an option: "--zone", "a\nb" gives "the value of --zone".
        if (!name && i > 0)
            name = optionName(args[i - 1]);
        const QString what = name ? QStringLiteral("the value of %1").arg(*name)
                                  : QStringLiteral("launch argument %1").arg(i + 1);
        return what + QStringLiteral(" holds a line break or another control character; "
                                     "nothing was changed");
    }
    return std::nullopt;
}

} // namespace vestrel
