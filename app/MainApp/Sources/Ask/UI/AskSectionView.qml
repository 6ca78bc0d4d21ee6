import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Ask

// The Ask page: the coverage banner, the conversation (or the empty state) and the composer
// with the provenance line.
Item {
    id: root
    required property AskSectionModel ask

    objectName: "ask-section"
    Component.onCompleted: root.ask.shown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "ask-coverage-banner"
            visible: root.ask.coverageNotice.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            Label {
                objectName: "ask-coverage-text"
                Layout.fillWidth: true
                text: root.ask.coverageNotice
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "ask-coverage-settings"
                text: qsTr("Settings")
                font.pixelSize: Theme.captionSize
                onClicked: root.ask.openSettings("askStatus")
            }
        }
        Rectangle {
            visible: root.ask.coverageNotice.length > 0
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        ScrollView {
            id: scroller
            objectName: "ask-transcript"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Item {
                width: scroller.availableWidth
                implicitHeight: root.ask.hasExchanges ? thread.implicitHeight + 40 : empty.implicitHeight + 40

                AskEmptyState {
                    id: empty
                    visible: !root.ask.hasExchanges
                    width: parent.width
                    headline: root.ask.headline
                    betaNotice: root.ask.betaNotice
                    examples: root.ask.examples
                    recentQuestions: root.ask.recentQuestions
                    onAsk: question => root.ask.ask(question)
                }

                ColumnLayout {
                    id: thread
                    objectName: "ask-thread"
                    visible: root.ask.hasExchanges
                    x: Math.max(20, (parent.width - width) / 2)
                    y: 20
                    width: Math.min(760, parent.width - 40)
                    spacing: 18
                    Repeater {
                        model: root.ask.exchanges
                        delegate: ColumnLayout {
                            id: exchangeItem
                            required property var modelData
                            objectName: "ask-exchange-" + modelData.id
                            Layout.fillWidth: true
                            spacing: 10
                            AskQuestionBubble {
                                Layout.fillWidth: true
                                question: exchangeItem.modelData.question
                            }
                            StatusLine {
                                objectName: "ask-waiting"
                                visible: exchangeItem.modelData.state === "waiting"
                                Layout.fillWidth: true
                                tone: StatusTone.InProgress
                                text: qsTr("Reading your meetings…")
                            }
                            ColumnLayout {
                                objectName: "ask-failure"
                                visible: exchangeItem.modelData.state === "failed"
                                Layout.fillWidth: true
                                spacing: 6
                                Item {
                                    Layout.fillWidth: true
                                    implicitHeight: Math.max(failureMark.implicitHeight, failureText.implicitHeight)
                                    StatusLine {
                                        id: failureMark
                                        tone: StatusTone.Failed
                                        text: ""
                                    }
                                    // Selectable, so the sentence can be copied into a report.
                                    TextEdit {
                                        id: failureText
                                        objectName: "ask-failure-text"
                                        x: failureMark.textX
                                        width: parent.width - x
                                        text: exchangeItem.modelData.failure || ""
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: TextEdit.Wrap
                                        color: Theme.secondary
                                        font.pixelSize: Theme.captionSize
                                    }
                                }
                                Button {
                                    objectName: "ask-failure-open-settings"
                                    visible: (exchangeItem.modelData.failureKind || "").length > 0
                                    text: qsTr("Open Settings")
                                    font.pixelSize: Theme.captionSize
                                    onClicked: root.ask.openSettings(exchangeItem.modelData.failureKind === "notConfigured"
                                                                     ? "askChatProvider" : "askStatus")
                                }
                            }
                            Rectangle {
                                objectName: "ask-no-answer-notice"
                                visible: exchangeItem.modelData.state === "noAnswer"
                                Layout.fillWidth: true
                                implicitHeight: noAnswer.implicitHeight + 24
                                radius: 8
                                color: Theme.noticeFill
                                border.color: Theme.separator
                                border.width: 0.5
                                ColumnLayout {
                                    id: noAnswer
                                    x: 12
                                    y: 12
                                    width: parent.width - 24
                                    spacing: 6
                                    Label {
                                        text: qsTr("Not in your meetings.")
                                        color: Theme.primary
                                        font.pixelSize: Theme.bodySize
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: qsTr("Nothing in the archive came close enough to answer that. Try naming a project, a person or a decision.")
                                        color: Theme.secondary
                                        font.pixelSize: Theme.captionSize
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                            Loader {
                                active: exchangeItem.modelData.state === "answered"
                                visible: active
                                Layout.fillWidth: true
                                sourceComponent: AskAnswerBubble {
                                    exchange: exchangeItem.modelData
                                    onOpenCitation: number => root.ask.openCitation(exchangeItem.modelData.id, number)
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: field
                    objectName: "ask-composer-field"
                    Layout.fillWidth: true
                    placeholderText: root.ask.placeholder
                    text: root.ask.draft
                    onTextEdited: root.ask.draft = text
                    onAccepted: root.ask.submit()
                }
                Button {
                    objectName: "ask-submit-button"
                    text: qsTr("Ask")
                    highlighted: true
                    enabled: root.ask.canAsk
                    onClicked: root.ask.submit()
                }
                Button {
                    objectName: "ask-new-thread-button"
                    visible: root.ask.hasExchanges
                    text: qsTr("New Thread")
                    onClicked: root.ask.newThread()
                }
                Label {
                    objectName: "ask-history-label"
                    visible: root.ask.hasExchanges
                    text: qsTr("History")
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
                    font.pixelSize: Theme.captionSize
                    HoverHandler { id: historyHover }
                    ToolTip.visible: historyHover.hovered
                    ToolTip.text: qsTr("Saved threads are coming in a later version. This thread lasts until you quit.")
                }
            }
            TextEdit {
                objectName: "ask-provenance-line"
                Layout.fillWidth: true
                text: root.ask.provenance
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.secondary
                font.pixelSize: Theme.captionSize - 1
            }
        }
    }

    // The newest exchange comes into view when one is added, not when an answer arrives.
    property int shownCount: 0
    Connections {
        target: root.ask
        function onExchangesChanged() {
            const count = root.ask.exchanges.length
            if (count !== root.shownCount) {
                root.shownCount = count
                Qt.callLater(() => scroller.ScrollBar.vertical.position = Math.max(0, 1 - scroller.ScrollBar.vertical.size))
            }
        }
    }
}
