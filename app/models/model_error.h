#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vestrel {

// A JSON value that does not fit a record: the input is not an object, or a key
// is missing or has the wrong type. The message names where it happened, e.g.
// "config: key 'hide_quit' missing" or
// "config.channels[0].notification_window_config: key 'title' has the wrong type".
class ModelTypeError : public std::runtime_error {
public:
    enum class Problem { NotAnObject, Missing, WrongType };

    // `path` starts with the record's name ("config", "channel", ...); `key` is
    // empty for NotAnObject.
    ModelTypeError(std::vector<std::string> path, std::string key, Problem problem);

    const std::vector<std::string>& path() const { return m_path; }
    const std::string& key() const { return m_key; }
    Problem problem() const { return m_problem; }

    // The same failure seen from an enclosing record: the nested record's name
    // is replaced by `field`, the key under which the enclosing record holds it.
    ModelTypeError nestedIn(const std::string& record, const std::string& field) const;

private:
    std::vector<std::string> m_path;
    std::string m_key;
    Problem m_problem;
};

} // namespace vestrel
