#pragma once

#include "utils/connectivity_format.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace vestrel {

// Parses the launch arguments (program name already removed) into
// server_url, zone, token and readonly. Never fails: a parse error is handed
// to the logging facility and the map built so far is returned.
QCoro::Task<ParamMap> parseArgs(QStringList args);

// The launch arguments as "[a, b]" for a log record, with the value of every
// token option ("--token X", "--token=X", any number of leading dashes)
// replaced by the mask.
QString describeArgs(const QStringList& args);

// Why the launch arguments cannot be taken: a line break or another control
// character in any of them would turn into lines of server.txt. Names the
// option (or the argument's position), never the value. Nothing when they can.
std::optional<QString> argumentsProblem(const QStringList& args);

// True when some entry other than readonly carries a non-blank value.
bool argumentsRecognised(const ParamMap& map);

} // namespace vestrel
