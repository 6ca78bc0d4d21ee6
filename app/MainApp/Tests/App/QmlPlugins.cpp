// The static QML modules the scene and application-state tests load, imported once for the
// executable: its test sources share compile units, where a second import would not compile.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SetupWizardPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_StoragePlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_OffloadPlugin)
