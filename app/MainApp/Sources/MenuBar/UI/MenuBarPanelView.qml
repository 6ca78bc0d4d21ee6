import QtQuick
import Tallyhollow.MenuBar

// The panel's content: one of its pages at 356 points wide. Secondary pages get the panel's
// rounded background and border.
Item {
    id: root
    objectName: "menu-bar-panel-view"

    required property MenuBarPanelModel model

    width: 356
    implicitHeight: loader.item ? (loader.item.implicitHeight > 0 ? loader.item.implicitHeight : loader.item.height) : 338
    height: implicitHeight

    Rectangle {
        visible: root.model.page !== MenuBarPanelModel.Control
        anchors.fill: parent
        radius: 15
        border.width: 0.5
        border.color: root.model.palette.hairline
        gradient: Gradient {
            GradientStop { position: 0; color: root.model.palette.backgroundFirst }
            GradientStop { position: 1; color: root.model.palette.backgroundSecond }
        }
    }

    Loader {
        id: loader
        focus: true
        sourceComponent: {
            switch (root.model.page) {
            case MenuBarPanelModel.Gate: return gatePage
            case MenuBarPanelModel.StopAndIgnore: return stopAndIgnorePage
            case MenuBarPanelModel.AppPicker:
                return root.model.appPicker ? appPickerPage : controlPage
            default: return controlPage
            }
        }
        onLoaded: item.forceActiveFocus()
    }
    Component { id: controlPage; MenuBarPanelControlPage { model: root.model } }
    Component { id: gatePage; MenuBarPanelGatePage { model: root.model } }
    Component { id: stopAndIgnorePage; MenuBarPanelStopAndIgnorePage { model: root.model } }
    Component { id: appPickerPage; MenuBarPanelAppPickerPage { model: root.model } }
}
