import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Storage

// The Settings window's storage tab: the usage bar, the recordings storage section of the
// storage destinations, what is using space, exports and Remove All Data.
ColumnLayout {
    id: root
    required property StoragePaneModel model
    // The destinations' section and sheet, when the build has them (they take `model`).
    property url recordingsSectionSource: ""
    property url destinationsSheetSource: ""
    property bool confirmingRemoveAll: false
    property bool showsDestinations: false

    Layout.fillWidth: true
    spacing: 20
    Component.onCompleted: {
        root.model.appeared()
        root.serveManagementRequest()
    }

    function serveManagementRequest() {
        const destinations = root.model.destinationsModel
        if (destinations && destinations.showsManagement) {
            root.showsDestinations = true
            destinations.showsManagement = false
        }
    }
    Connections {
        target: root.model.destinationsModel
        ignoreUnknownSignals: true
        function onShowsManagementChanged() { root.serveManagementRequest() }
    }

    StorageGroup {
        StorageUsageBar {
            objectName: "storage-usage-bar"
            segments: root.model.segments
            summary: root.model.summary
        }
    }

    Loader {
        objectName: "storage-recordings-section"
        Layout.fillWidth: true
        active: root.model.destinationsModel !== null && root.recordingsSectionSource != ""
        visible: active
        source: active ? root.recordingsSectionSource : ""
        onLoaded: {
            item.model = root.model.destinationsModel
            if (item.manage) item.manage.connect(() => root.showsDestinations = true)
        }
    }

    StorageGroup {
        title: "What is using space"
        Repeater {
            model: root.model.rows
            delegate: StorageCategoryRow {
                required property var modelData
                row: modelData
                onOpened: root.model.open(modelData.id)
            }
        }
    }

    StorageGroup {
        StorageCategoryRow {
            row: root.model.exportsRow
            onOpened: root.model.open(root.model.exportsRow.id)
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: "Remove all Tallyhollow data"; color: Theme.primary; font.pixelSize: Theme.bodySize }
                Text {
                    text: "Recordings, transcripts, summaries, saved voices and models. Files you exported are not touched. This cannot be undone."
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Button {
                objectName: "storage-remove-all"
                text: "Remove"
                palette.buttonText: Theme.red
                onClicked: root.confirmingRemoveAll = true
            }
        }
    }

    Popup {
        id: detailSheet
        objectName: "storage-detail-sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: root.model.detailOpen
        onClosed: root.model.closeDetail()
        contentItem: Loader {
            active: detailSheet.visible
            sourceComponent: StorageDetailSheet { pane: root.model }
        }
    }

    Popup {
        id: removeAllSheet
        objectName: "storage-remove-all-sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: root.confirmingRemoveAll
        onClosed: root.confirmingRemoveAll = false
        contentItem: Loader {
            active: removeAllSheet.visible  // built afresh: the typed word starts empty
            sourceComponent: RemoveAllDataSheet {
                meetingCount: root.model.meetingCount
                savedVoiceCount: root.model.savedVoiceCount
                freedText: root.model.freedText
                onCancel: root.confirmingRemoveAll = false
                onRemove: {
                    root.confirmingRemoveAll = false
                    root.model.removeAllData()
                }
            }
        }
    }

    Popup {
        objectName: "storage-destinations-sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.showsDestinations && root.model.destinationsModel !== null && root.destinationsSheetSource != ""
        onClosed: root.showsDestinations = false
        contentItem: Loader {
            source: parent.visible ? root.destinationsSheetSource : ""
            onLoaded: {
                item.model = root.model.destinationsModel
                if (item.done) item.done.connect(() => root.showsDestinations = false)
            }
        }
    }
}
