// The static QML modules the views tests load, imported once for the executable: its test
// sources share compile units, where a second import would not compile.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
