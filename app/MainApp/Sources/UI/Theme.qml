pragma Singleton
import QtQuick

// The one palette and the type sizes of the shared views. Points are device-independent pixels.
QtObject {
    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color primary: system.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.62)
    readonly property color separator: Qt.rgba(primary.r, primary.g, primary.b, 0.18)
    readonly property color quaternaryFill: Qt.rgba(primary.r, primary.g, primary.b, 0.08)
    readonly property color noticeFill: Qt.rgba(primary.r, primary.g, primary.b, 0.03)
    readonly property color material: Qt.rgba(system.window.r, system.window.g, system.window.b, 0.96)
    readonly property color green: "#28a745"
    readonly property color orange: "#e8890c"
    readonly property color red: "#d93025"

    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int captionSize: 11

    function symbolUrl(symbol) {
        return symbol === "" ? "" : "qrc:/qt/qml/Tallyhollow/UI/symbols/" + symbol + ".svg"
    }
}
