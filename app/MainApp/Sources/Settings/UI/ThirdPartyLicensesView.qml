import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Support
import Tallyhollow.UI

// "Third-Party Licenses": every component the application carries notices for, with its
// notice, attribution, source and full licence text. Read-only; entries are built as they
// scroll into view.
Item {
    id: root
    required property var entries   // ThirdPartyLicensesPresentation::entry maps, in document order
    required property string countLine
    signal done()

    implicitWidth: 700
    implicitHeight: 520

    component Field: ColumnLayout {
        id: field
        required property string label
        required property string value
        spacing: 3
        Layout.fillWidth: true
        Accessible.name: label + ": " + value
        Text {
            text: field.label
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        TextEdit {
            text: field.value
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
        }
    }
    component Address: ColumnLayout {
        id: address
        required property string heading
        required property string url
        required property bool isLink
        spacing: 4
        Layout.fillWidth: true
        Text {
            text: address.heading
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        TextEdit {
            text: address.isLink ? "<a href=\"" + address.url + "\">" + address.url + "</a>" : address.url
            textFormat: address.isLink ? TextEdit.RichText : TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            Layout.fillWidth: true
            onLinkActivated: link => DesktopLinks.open(link)
        }
    }
    component Monospaced: TextEdit {
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.primary
        font.family: "monospace"
        font.pixelSize: Theme.captionSize
        Layout.fillWidth: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ListView {
            id: list
            objectName: "third-party-licenses-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 28
            topMargin: 28
            bottomMargin: 28
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            model: root.entries
            header: ColumnLayout {
                width: ListView.view.width - 56
                x: 28
                spacing: 8
                Text {
                    text: "Third-Party Licenses"
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    Accessible.role: Accessible.Heading
                }
                Text {
                    text: "Tallyhollow includes the following models and software. This information is bundled with the app and is available offline."
                    color: Theme.secondary
                    font.pixelSize: Theme.bodySize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    text: root.countLine
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    Layout.bottomMargin: 20
                }
            }
            delegate: ColumnLayout {
                id: entry
                required property var modelData
                width: ListView.view.width - 56
                x: 28
                spacing: 14
                Text {
                    text: entry.modelData.displayName
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    Accessible.role: Accessible.Heading
                }
                Field {
                    visible: entry.modelData.sourceLabel !== ""
                    label: entry.modelData.sourceLabel
                    value: entry.modelData.sourceDescription
                }
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Field { label: "Copyright"; value: entry.modelData.copyright }
                    Field { label: "Attribution"; value: entry.modelData.attribution }
                    Field { label: "Modification or conversion"; value: entry.modelData.modificationNote }
                    Field {
                        visible: entry.modelData.conversionNote !== ""
                        label: "Conversion"
                        value: entry.modelData.conversionNote
                    }
                    Field {
                        visible: entry.modelData.hasRevision
                        label: "Pinned revision"
                        value: entry.modelData.revision
                    }
                    Address { heading: "Source"; url: entry.modelData.sourceURL; isLink: entry.modelData.sourceIsLink }
                    Address { heading: "License"; url: entry.modelData.licenseURL; isLink: entry.modelData.licenseIsLink }
                }
                ColumnLayout {
                    spacing: 12
                    Layout.fillWidth: true
                    Field { label: "Required notice"; value: entry.modelData.requiredNotice }
                    Field { label: "Redistribution conditions"; value: entry.modelData.redistributionConditions }
                    Field { label: "Use restrictions"; value: entry.modelData.acceptableUseRestrictions }
                    Field { label: "Terms acceptance"; value: entry.modelData.gatedTermsAcceptanceEvidence }
                    Field { label: "Disclaimer"; value: entry.modelData.disclaimer }
                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        Text {
                            text: "Full license text"
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.DemiBold
                            color: Theme.primary
                        }
                        Monospaced { text: entry.modelData.licenseText }
                    }
                }
                ColumnLayout {
                    visible: entry.modelData.notices.length > 0
                    spacing: 18
                    Layout.fillWidth: true
                    Text {
                        text: "Additional notices"
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                        color: Theme.primary
                        Accessible.role: Accessible.Heading
                    }
                    Repeater {
                        model: entry.modelData.notices
                        delegate: ColumnLayout {
                            id: notice
                            required property var modelData
                            spacing: 6
                            Layout.fillWidth: true
                            Text {
                                text: notice.modelData.title
                                font.pixelSize: Theme.bodySize
                                font.weight: Font.DemiBold
                                color: Theme.primary
                            }
                            TextEdit {
                                visible: notice.modelData.link !== ""
                                text: "<a href=\"" + notice.modelData.link + "\">" + notice.modelData.link + "</a>"
                                textFormat: TextEdit.RichText
                                readOnly: true
                                selectByMouse: true
                                Layout.fillWidth: true
                                onLinkActivated: link => DesktopLinks.open(link)
                            }
                            Monospaced { text: notice.modelData.text }
                            Text {
                                visible: notice.modelData.licenseText !== ""
                                text: "Full license text"
                                font.pixelSize: Theme.bodySize
                                font.weight: Font.DemiBold
                                color: Theme.primary
                            }
                            Monospaced {
                                visible: notice.modelData.licenseText !== ""
                                text: notice.modelData.licenseText
                            }
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    implicitHeight: 1
                    color: Theme.separator
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Item { Layout.fillWidth: true }
            Button {
                objectName: "third-party-licenses-done"
                text: "Done"
                highlighted: true
                onClicked: root.done()
            }
        }
    }
}
