import QtQuick
import Tallyhollow.SetupWizard

// The setup window's content: the restore page while the meetings need their code, else the guide.
Item {
    id: root
    required property SetupGuideModel guide

    implicitWidth: 520
    implicitHeight: loader.item ? loader.item.implicitHeight : 500

    Loader {
        id: loader
        width: 520
        sourceComponent: !root.guide ? null : root.guide.page === SetupGuideModel.Restore ? restorePage : guidePage
    }
    Component { id: restorePage; SetupRestoreStepView { guide: root.guide } }
    Component { id: guidePage; SetupGuideView { guide: root.guide } }
}
