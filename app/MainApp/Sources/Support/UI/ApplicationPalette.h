#pragma once

#include <QObject>

// Qt Quick windows start from their style's palette and take the application's only when it
// changes afterwards, while our views read the application palette: under a dark palette a new
// window would draw light text on a light background. Installed on the application, this makes
// every Qt Quick window take the application palette as it is shown, so there is one source.
class ApplicationPaletteFollower final : public QObject {
public:
    explicit ApplicationPaletteFollower(QObject* parent = nullptr);
    ~ApplicationPaletteFollower() override;

    ApplicationPaletteFollower(const ApplicationPaletteFollower&) = delete;
    ApplicationPaletteFollower& operator=(const ApplicationPaletteFollower&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
