#pragma once

#include <QObject>

namespace vestrel {

// Observable service base: listeners connect to changed() and run synchronously,
// in the order they connected, whenever the service notifies.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyListeners() { emit changed(); }

signals:
    void changed();
};

} // namespace vestrel
