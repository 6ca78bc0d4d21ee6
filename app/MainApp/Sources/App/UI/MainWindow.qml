import QtQuick
import QtQuick.Controls

// The main window; sidebar, sections and menus arrive with the main window shell.
ApplicationWindow {
    id: root
    objectName: "main"
    title: "Tallyhollow"
    width: 1200
    height: 720
    minimumWidth: 640
    minimumHeight: 400
    visible: false
}
