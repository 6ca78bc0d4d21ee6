import QtQuick
import QtQuick.Controls

// A sheet over the Settings window: modal, centred, built afresh each time it opens so its box
// starts unticked.
Popup {
    id: root
    property Component sheet
    readonly property Item content: loader.item

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 0
    closePolicy: Popup.NoAutoClose
    onOpened: loader.forceActiveFocus()

    contentItem: Loader {
        id: loader
        active: root.visible
        sourceComponent: root.sheet
        focus: true
    }
}
