#pragma once

#include <QString>

// The desktop's settings portal, read for the colour scheme and for reduced motion.
namespace settingsportal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace settingsportal
