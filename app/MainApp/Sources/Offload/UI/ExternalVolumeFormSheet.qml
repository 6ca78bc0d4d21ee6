import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Offload

// Adding a folder on a disk you plug in, or renaming one.
DestinationFormFrame {
    id: root
    objectName: "externalVolumeForm"
    minimumWidth: 460
    minimumHeight: 220

    DestinationFormField { form: root.form; field: "name"; label: "Name"; placeholder: root.form.fields.namePlaceholder }
    DestinationFormField {
        form: root.form
        field: "displayPath"
        label: "Path"
        readOnly: true
        Button {
            objectName: "destinationChooseFolderButton"
            text: "Choose\u2026"
            onClicked: folderDialog.open()
        }
    }
    StatusLine {
        objectName: "destinationFormStatus"
        visible: root.form.statusText !== ""
        tone: root.form.statusReady ? StatusTone.Ready : StatusTone.Attention
        text: root.form.statusText
        Layout.fillWidth: true
    }
    DestinationPathChooser {
        id: folderDialog
        objectName: "destinationFolderDialog"
        folders: true
        title: "Choose a folder for moved recordings."
        onChosen: (path) => root.form.chooseFolder(path)
    }
}
