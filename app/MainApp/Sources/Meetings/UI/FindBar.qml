import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Meetings

// The find and correct strip above a meeting document. All search state lives in the model; the
// bar keeps only which focus request it has already served.
Control {
    id: root
    required property FindBarModel model
    readonly property bool wide: availableWidth >= wideWidth
    readonly property real wideWidth: 180 + 72 + controls.implicitWidth + 16
    property int servedFocus: -1
    property int servedCorrectFocus: -1

    objectName: "meetings-find-bar"
    horizontalPadding: 12
    verticalPadding: 8
    Accessible.role: Accessible.Grouping
    background: Rectangle { color: Theme.material }
    palette.windowText: Theme.primary

    function closeBar() { root.model.close() }
    function serveFocus() {
        // A hidden bar (the document keeps one ready) must not take the keyboard from the list.
        if (!root.visible)
            return
        if (root.model.focusGeneration !== root.servedFocus) {
            root.servedFocus = root.model.focusGeneration
            Qt.callLater(() => { searchField.forceActiveFocus(); searchField.selectAll() })
        }
        if (root.model.correctFormFocusGeneration !== root.servedCorrectFocus) {
            root.servedCorrectFocus = root.model.correctFormFocusGeneration
            Qt.callLater(() => { if (correctField.visible) correctField.forceActiveFocus() })
        }
    }
    Component.onCompleted: {
        // The correct-form field answers only later requests; the search field takes focus once now.
        root.servedCorrectFocus = root.model.correctFormFocusGeneration
        root.serveFocus()
    }
    onVisibleChanged: serveFocus()
    Connections {
        target: root.model
        function onChanged() { root.serveFocus() }
    }

    // Escape anywhere in the window while no field, popup or dialog owns it.
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        enabled: {
            const w = root.Window.window
            const focused = w ? w.activeFocusItem : null
            const editable = focused !== null && ((focused instanceof TextInput && !focused.readOnly)
                                                  || (focused instanceof TextEdit && !focused.readOnly))
            let popupOpen = false
            const overlay = root.Overlay.overlay
            if (overlay)
                for (let i = 0; i < overlay.children.length; ++i)
                    popupOpen = popupOpen || overlay.children[i].visible
            return root.visible && root.model.takesEscape(false, w !== null && w.active, popupOpen, editable)
        }
        onActivated: root.closeBar()
    }

    contentItem: ColumnLayout {
        spacing: 8
        GridLayout {
            Layout.fillWidth: true
            columns: root.wide ? 2 : 1
            columnSpacing: 8
            rowSpacing: 8
            TextField {
                id: searchField
                objectName: "meetings-find-field"
                Layout.preferredHeight: 24
                Layout.minimumWidth: 180
                Layout.preferredWidth: root.wide ? 260 : -1
                Layout.maximumWidth: root.wide ? 360 : Number.POSITIVE_INFINITY
                Layout.fillWidth: !root.wide
                topPadding: 2
                bottomPadding: 2
                placeholderText: qsTr("Search")
                Accessible.name: qsTr("Find in meeting document")
                text: root.model.query
                onTextEdited: root.model.query = text
                Keys.onReturnPressed: event => root.model.step((event.modifiers & Qt.ShiftModifier) !== 0)
                Keys.onEnterPressed: event => root.model.step((event.modifiers & Qt.ShiftModifier) !== 0)
                Keys.onEscapePressed: root.closeBar()
            }
            RowLayout {
                id: controls
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "meetings-find-result"
                    Layout.minimumWidth: 72
                    Layout.fillWidth: root.wide
                    text: root.model.resultText
                    color: root.model.resultIsSecondary ? Theme.secondary : Theme.primary
                }
                Item { Layout.fillWidth: !root.wide; Layout.minimumWidth: root.wide ? 0 : 8 }
                Row {
                    spacing: 4
                    FindIconButton {
                        objectName: "meetings-find-previous"
                        symbol: "chevron.up"
                        fallback: "go-up"
                        help: qsTr("Previous Match (Shift-Ctrl-G)")
                        Accessible.name: qsTr("Previous Match")
                        enabled: root.model.navigationEnabled
                        onClicked: root.model.previous()
                    }
                    FindIconButton {
                        objectName: "meetings-find-next"
                        symbol: "chevron.down"
                        fallback: "go-down"
                        help: qsTr("Next Match (Ctrl-G)")
                        Accessible.name: qsTr("Next Match")
                        enabled: root.model.navigationEnabled
                        onClicked: root.model.next()
                    }
                }
                FindIconButton {
                    objectName: "meetings-find-correct-toggle"
                    symbol: "text.badge.checkmark"
                    fallback: "tools-check-spelling"
                    checkable: true
                    checked: root.model.isCorrecting
                    help: qsTr("Find and Correct (Ctrl-Alt-F)")
                    Accessible.name: qsTr("Find and Correct")
                    enabled: root.model.isCorrectionAvailable
                    onToggled: root.model.setCorrecting(checked)
                }
                FindIconButton {
                    objectName: "meetings-find-close"
                    symbol: "xmark"
                    fallback: "window-close"
                    help: qsTr("Close Find")
                    Accessible.name: qsTr("Close Find")
                    onClicked: root.closeBar()
                }
            }
        }
        Flow {
            objectName: "meetings-find-correction-row"
            Layout.fillWidth: true
            visible: root.model.isCorrecting
            spacing: 8
            TextField {
                id: correctField
                objectName: "meetings-find-correct-form"
                width: Math.max(180, Math.min(360, Math.min(260, root.availableWidth)))
                placeholderText: qsTr("Correct form")
                Accessible.name: qsTr("Correct form")
                text: root.model.correctForm
                onTextEdited: root.model.correctForm = text
                Keys.onReturnPressed: root.model.correct(false)
                Keys.onEnterPressed: root.model.correct(false)
                Keys.onEscapePressed: root.closeBar()
            }
            Row {
                spacing: 8
                Button {
                    objectName: "meetings-find-correct"
                    text: qsTr("Correct")
                    enabled: root.model.canApplyCorrection
                    onClicked: root.model.correct(false)
                }
                Button {
                    objectName: "meetings-find-correct-all"
                    text: qsTr("Correct All")
                    enabled: root.model.canApplyCorrection
                    onClicked: root.model.correct(true)
                }
            }
            CheckBox {
                objectName: "meetings-find-remember"
                text: qsTr("Remember for future transcripts")
                checked: root.model.remembersCorrection
                onToggled: root.model.remembersCorrection = checked
            }
        }
    }
}
