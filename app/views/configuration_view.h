#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace vestrel {

class ButtonComponent;
class JsonViewer;
class ServiceRegistry;

// The page of the "/configuration" route, opened from the Settings page: the
// configuration in use as a collapsible JSON tree, redrawn whenever the
// configuration changes. Close, or the window's close button, goes back to the
// Settings page and its window size.
class ConfigurationWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kNoConfiguration = "No configuration available";

    explicit ConfigurationWindow(ServiceRegistry& services, QWidget* parent = nullptr);
    ~ConfigurationWindow() override;

    // Pops this page, then shows the window again at the Settings page's size, centred.
    QCoro::Task<> close();
    QCoro::Task<> onWindowClose();

    // The widgets, for inspection.
    JsonViewer* viewer() const { return m_viewer; }
    QLabel* emptyText() const { return m_empty; }
    ButtonComponent* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    ServiceRegistry& m_services;
    QStackedLayout* m_content = nullptr;
    QWidget* m_tree = nullptr;
    JsonViewer* m_viewer = nullptr;
    QLabel* m_empty = nullptr;
    ButtonComponent* m_close = nullptr;
};

} // namespace vestrel
