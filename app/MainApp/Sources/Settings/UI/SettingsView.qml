import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Settings

// The Settings window's content: the tabs in a sidebar, the selected tab's pane beside it in
// the highlight host that scrolls to and rings a deep-linked setting.
Item {
    id: root
    required property SettingsScene scene
    readonly property SettingsWindowModel model: scene.window
    readonly property alias host: host
    readonly property Item pane: panes.item
    // The setting the last request taken for the shown tab named; "" for a tab-only request.
    property string lastArrival: ""

    Component.onCompleted: if (root.model) root.model.appeared()

    Rectangle {
        anchors.fill: parent
        color: Theme.system.window
    }

    // The panes' fonts, drawn once outside the window with its first frame: their glyphs are made
    // and uploaded together then, not a few at a time, each upload a stall, on each tab's first
    // showing. Hidden once drawn; the glyphs stay in the window's cache.
    Column {
        id: glyphPrimer
        objectName: "settingsGlyphPrimer"
        x: -2 * Math.max(root.width, 1000)
        enabled: false
        Accessible.ignored: true
        readonly property string characters:
            " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~…‘’“”–—·•×→Ø"
        Repeater {
            model: [
                {weight: Font.Normal, italic: false, family: ""},
                {weight: Font.DemiBold, italic: false, family: ""},
                {weight: Font.Bold, italic: false, family: ""},
                {weight: Font.Normal, italic: true, family: ""},
                {weight: Font.Normal, italic: false, family: "monospace"},
            ]
            Text {
                required property var modelData
                text: glyphPrimer.characters
                font.pixelSize: Theme.bodySize
                font.weight: modelData.weight
                font.italic: modelData.italic
                font.family: modelData.family !== "" ? modelData.family : Qt.application.font.family
            }
        }
        // The second frame: the first may have begun before the primer was in the window.
        property int swaps: 0
        Connections {
            target: root.Window.window
            enabled: glyphPrimer.visible
            function onFrameSwapped() {
                if (++glyphPrimer.swaps >= 2)
                    glyphPrimer.visible = false
            }
        }
    }

    Connections {
        target: root.model
        function onArrived(anchor) {
            root.lastArrival = anchor
            if (panes.item)
                host.arrive(anchor)
            else
                panes.pendingArrival = anchor  // taken once the pane is built
        }
        function onTabChanged() {
            panes.pendingArrival = undefined
            host.tabChanged()
        }
    }

    Rectangle {
        id: sidebar
        objectName: "settingsSidebar"
        width: Math.max(180, Math.min(240, 200))
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: Theme.noticeFill
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.separator
        }

        ListView {
            id: tabList
            objectName: "settingsTabs"
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.leftMargin: 8
            anchors.rightMargin: 9
            spacing: 2
            model: root.model.tabs
            currentIndex: root.model.tabs.findIndex(tab => tab.id === root.model.selection)
            keyNavigationEnabled: true
            delegate: ItemDelegate {
                id: tabRow
                required property var modelData
                required property int index
                objectName: "settingsTab-" + modelData.id
                width: ListView.view.width
                text: modelData.title
                icon.name: modelData.themeIcon
                icon.source: "qrc:/qt/qml/Tallyhollow/Settings/icons/" + modelData.symbol + ".svg"
                icon.color: highlighted ? Theme.system.highlightedText : Theme.primary
                icon.width: 16
                icon.height: 16
                highlighted: root.model.selection === modelData.id
                onClicked: root.model.select(modelData.id)
                background: Rectangle {
                    radius: 6
                    color: tabRow.highlighted ? Theme.system.highlight : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    IconImage {
                        name: tabRow.icon.name
                        source: tabRow.icon.source
                        color: tabRow.icon.color
                        sourceSize: Qt.size(16, 16)
                    }
                    Text {
                        text: tabRow.text
                        color: tabRow.highlighted ? Theme.system.highlightedText : Theme.primary
                        font.pixelSize: Theme.bodySize
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    SettingsHighlightHost {
        id: host
        objectName: "settingsHighlightHost"
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        flickable: panes.item
        reduceMotion: root.scene.reduceMotion

        onScrollRequested: (contentY, animated) => {
            if (!panes.item)
                return
            scrollAnimation.stop()
            if (animated) {
                scrollAnimation.to = contentY
                scrollAnimation.start()
            } else {
                panes.item.contentY = contentY
            }
        }
        NumberAnimation {
            id: scrollAnimation
            target: panes.item
            property: "contentY"
            duration: 300
            easing.type: Easing.InOutQuad
        }

        // One loader per tab. A pane is built in slices between frames the first time its tab
        // shows, then kept for the window's life, so a switch never waits for a whole pane; the
        // panes not yet shown are built in the background, one at a time, once the first is up.
        Item {
            id: panes
            objectName: "settingsPane"
            anchors.fill: parent
            // The shown tab's pane; null while it is being built.
            property Item item: null
            property var pendingArrival: undefined  // a request that came before its pane

            function paneSource(tab) {
                switch (tab) {
                case "general": return "GeneralSettingsView.qml"
                case "callDetection": return "CallDetectionSettingsView.qml"
                case "audio": return "AudioSettingsView.qml"
                case "transcription": return "TranscriptionSettingsView.qml"
                case "diarization": return "DiarizationSettingsView.qml"
                case "protocol": return "OutputSettingsView.qml"
                case "ask": return root.scene.ask ? "AskSettingsView.qml" : "EmptySettingsPane.qml"
                case "assistants": return root.scene.assistants ? "AssistantsSettingsView.qml" : "EmptySettingsPane.qml"
                case "advanced": return "AdvancedSettingsView.qml"
                case "storage": return "StorageSlot.qml"
                default: return "EmptySettingsPane.qml"  // panes other parts of the application bring
                }
            }
            function refresh() {
                let shown = null
                let building = false
                for (let i = 0; i < paneLoaders.count; ++i) {
                    const loader = paneLoaders.itemAt(i)
                    if (!loader)
                        continue
                    if (loader.current && loader.status === Loader.Ready)
                        shown = loader.item
                    building = building || loader.status === Loader.Loading
                }
                if (shown !== item)
                    item = shown
                if (shown && !building)
                    buildNext()
            }
            // Builds one pane not yet shown; the next follows when it is done.
            function buildNext() {
                for (let i = 0; i < paneLoaders.count; ++i) {
                    const loader = paneLoaders.itemAt(i)
                    if (loader && loader.status === Loader.Null) {
                        loader.build()
                        return
                    }
                }
            }
            onItemChanged: {
                host.updateRing()
                if (item && pendingArrival !== undefined) {
                    const anchor = pendingArrival
                    pendingArrival = undefined
                    host.arrive(anchor)
                }
            }

            Repeater {
                id: paneLoaders
                model: root.model ? root.model.tabs : []
                delegate: Loader {
                    id: paneLoader
                    required property var modelData
                    readonly property bool current: root.model.selection === modelData.id
                    objectName: "settingsPane-" + modelData.id
                    anchors.fill: parent
                    asynchronous: true
                    visible: current
                    function build() {
                        if (root.scene && status === Loader.Null)
                            setSource(panes.paneSource(modelData.id), {scene: root.scene})
                    }
                    onCurrentChanged: {
                        if (current)
                            build()
                        panes.refresh()
                    }
                    onStatusChanged: panes.refresh()
                    Component.onCompleted: if (current) build()
                }
            }
        }

        // The ring: drawn over the marked rows in the pane's content, taking no input.
        Rectangle {
            id: ring
            objectName: "settingsRing"
            parent: panes.item ? panes.item.contentItem : host
            z: 1000
            enabled: false
            visible: host.ringVisible
            x: host.ringRect.x
            y: host.ringRect.y
            width: host.ringRect.width
            height: host.ringRect.height
            radius: host.ringRadius
            color: Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g, Theme.system.highlight.b, 0.12)
            border.width: 2
            border.color: Theme.system.highlight
            opacity: host.ringArmed ? 1 : 0
            Behavior on opacity {
                enabled: !host.ringArmed
                NumberAnimation { duration: 500; easing.type: Easing.OutCubic }
            }
        }

    }
}
