import QtQuick
import QtQuick.Controls
import Tallyhollow.UI
import Tallyhollow.Meetings

// A turn's text: read-only and selectable, corrected words underlined, find matches on their
// backgrounds. Hovering a corrected word tints it (an overlay; the text is never touched) and
// tells what was recognised there.
Item {
    id: root
    required property var turnID
    required property var textContent
    required property var tab
    readonly property alias textEdit: edit
    readonly property alias decorator: decorator
    property int hoveredNote: -1
    property var hoverRects: []

    implicitHeight: edit.implicitHeight

    TranscriptTurnTextDecorator {
        id: decorator
        document: edit.textDocument
        content: root.textContent
        accentColor: root.tab.accentColor
        onLoaded: root.setHover(-1)
    }

    // The lines a span covers, each as one rectangle.
    function lineRects(begin, end) {
        const rects = []
        let current = null
        for (let p = begin; p < end; ++p) {
            const a = edit.positionToRectangle(p)
            const b = edit.positionToRectangle(p + 1)
            const right = b.y === a.y ? b.x : a.x + a.width
            if (current !== null && current.y === a.y) {
                current.width = right - current.x
            } else {
                current = { x: a.x - 1, y: a.y, width: right - a.x + 2, height: a.height }
                rects.push(current)
            }
        }
        return rects
    }
    function setHover(note) {
        if (note === root.hoveredNote)
            return
        root.hoveredNote = note
        const begin = decorator.noteBegin(note)
        root.hoverRects = note < 0 || decorator.hasFindBackground(begin) ? [] : lineRects(begin, decorator.noteEnd(note))
    }
    // The character under the pointer, when the pointer lies on its glyph (grown by a point).
    function characterAt(x, y) {
        const p = edit.positionAt(x, y)
        for (const candidate of [p, p - 1]) {
            if (candidate < 0 || candidate >= edit.length)
                continue
            const a = edit.positionToRectangle(candidate)
            const b = edit.positionToRectangle(candidate + 1)
            const right = b.y === a.y ? b.x : a.x + a.width
            if (x >= a.x - 1 && x <= right + 1 && y >= a.y - 1 && y <= a.y + a.height + 1)
                return candidate
        }
        return -1
    }

    Repeater {
        model: root.hoverRects
        delegate: Rectangle {
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            color: Qt.rgba(root.tab.accentColor.r, root.tab.accentColor.g, root.tab.accentColor.b, 0.12)
        }
    }

    TextEdit {
        id: edit
        objectName: "meetings-turn-text-" + root.turnID
        width: root.width
        readOnly: true
        selectByMouse: true
        persistentSelection: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        font.pixelSize: Theme.bodySize
        color: Theme.primary
        selectionColor: Theme.system.highlight
        selectedTextColor: Theme.system.highlightedText
        // Read-only, it would be exposed without its words; as static text a screen reader reads them.
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Transcript turn")
        Accessible.description: decorator.notesDescription !== ""
                                ? decorator.notesDescription
                                : qsTr("Corrected terms are underlined. Select text, then choose Correct.")
        onSelectionStartChanged: selectionReport.restart()
        onSelectionEndChanged: selectionReport.restart()
        onWidthChanged: if (root.hoveredNote >= 0) { const n = root.hoveredNote; root.hoveredNote = -1; root.setHover(n) }

        HoverHandler {
            id: hover
            onPointChanged: root.setHover(hovered ? decorator.noteAt(root.characterAt(point.position.x, point.position.y)) : -1)
            onHoveredChanged: if (!hovered) root.setHover(-1)
        }
        ToolTip.visible: root.hoveredNote >= 0
        ToolTip.text: decorator.noteDescription(root.hoveredNote)
        ToolTip.delay: 400

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: contextMenu.popup()
        }
    }

    // Start and end move one after the other; report the selection once both have settled.
    Timer {
        id: selectionReport
        interval: 0
        onTriggered: root.tab.selectionChanged(root.currentSelection())
    }
    function currentSelection() {
        return root.tab.tabModel.selection(root.turnID, edit.selectionStart, edit.selectionEnd)
    }

    // What the menu offers; `speech.available` and `speech.speaking` are read so the binding
    // follows the engine too.
    readonly property var menuState: {
        const speech = root.tab.speech
        void speech.available
        void speech.speaking
        return speech.turnMenu(edit.selectionEnd - edit.selectionStart, edit.length)
    }

    Menu {
        id: contextMenu
        objectName: "meetings-turn-menu"
        MenuItem {
            objectName: "meetings-turn-correct"
            text: qsTr("Correct…")
            icon.source: "qrc:/qt/qml/Tallyhollow/Meetings/icons/text.badge.checkmark.svg"
            enabled: root.menuState.correctEnabled
            onTriggered: {
                const selection = root.currentSelection()
                if (selection !== undefined && selection !== null)
                    root.tab.sheetModel.open(selection)
            }
        }
        MenuSeparator {}
        MenuItem {
            objectName: "meetings-turn-copy"
            text: qsTr("Copy")
            enabled: root.menuState.copyEnabled
            onTriggered: edit.copy()
        }
        MenuItem {
            id: selectAllItem
            objectName: "meetings-turn-select-all"
            text: qsTr("Select All")
            enabled: root.menuState.selectAllEnabled
            onTriggered: edit.selectAll()
        }
    }
    readonly property bool showsSpeech: root.menuState.showsSpeech
    function menuIndex(item) {
        for (let i = 0; i < contextMenu.count; ++i) {
            if (contextMenu.itemAt(i) === item)
                return i
        }
        return -1
    }
    function takeMenuItem(item) {
        const index = root.menuIndex(item)
        if (index >= 0)
            contextMenu.takeItem(index)
    }
    // The speech command and its separator exist only while an engine works here.
    Instantiator {
        model: root.showsSpeech ? 1 : 0
        delegate: MenuSeparator {}
        onObjectAdded: (index, object) => contextMenu.insertItem(root.menuIndex(selectAllItem) + 1, object)
        onObjectRemoved: (index, object) => root.takeMenuItem(object)
    }
    Instantiator {
        model: root.showsSpeech ? 1 : 0
        delegate: MenuItem {
            objectName: "meetings-turn-speak"
            text: root.menuState.speechTitle
            enabled: root.menuState.speechEnabled
            onTriggered: root.tab.speech.startOrStop(edit.selectedText)
        }
        onObjectAdded: (index, object) => contextMenu.addItem(object)
        onObjectRemoved: (index, object) => root.takeMenuItem(object)
    }
}
