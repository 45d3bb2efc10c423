#pragma once

#include <QString>

namespace vestrel {

class DirectoryHelper {
public:
    // The data folder, absolute, with a trailing separator. VESTREL_DATA_DIR overrides it.
    static QString getFilesPath();
    // A file name joined to the data folder.
    static QString filePath(const QString& name);
};

} // namespace vestrel
