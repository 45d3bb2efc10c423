/*
 * Builds ModelTypeError's message from its path, key and problem, and rewrites the path when a
 * nested record's failure is reported from the record that holds it.
 */
#include "models/model_error.h"

#include <utility>

namespace vestrel {

namespace {

std::string describe(const std::vector<std::string>& path, const std::string& key,
                     ModelTypeError::Problem problem) {
    std::string where;
    // Segments are joined with dots, e.g. {"config", "channels[0]"} gives "config.channels[0]".
    for (const std::string& segment : path) {
        if (!where.empty())
            where += '.';
        where += segment;
    }
    switch (problem) {
    case ModelTypeError::Problem::NotAnObject:
        return where + ": not a JSON object";
    case ModelTypeError::Problem::Missing:
        return where + ": key '" + key + "' missing";
    case ModelTypeError::Problem::WrongType:
        break;
    }
    // WrongType leaves the switch and takes this message.
    return where + ": key '" + key + "' has the wrong type";
}

} // namespace

ModelTypeError::ModelTypeError(std::vector<std::string> path, std::string key, Problem problem)
    : std::runtime_error(describe(path, key, problem))
    , m_path(std::move(path))
    , m_key(std::move(key))
    , m_problem(problem) {}

ModelTypeError ModelTypeError::nestedIn(const std::string& record, const std::string& field) const {
    // A failure with path {"channel", "notification_window_config"} nested as ("config",
    // "channels[0]") becomes {"config", "channels[0]", "notification_window_config"}: the nested
    // record's own name, the first segment, is dropped and replaced by the field.
    std::vector<std::string> path{record, field};
    if (!m_path.empty())
        path.insert(path.end(), m_path.begin() + 1, m_path.end());
    return {std::move(path), m_key, m_problem};
}

} // namespace vestrel
