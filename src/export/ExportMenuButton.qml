import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Export

// The export menu of the playback row: a download icon that opens the two export entries.
ToolButton {
    id: button
    required property TranscriptExport exporter

    objectName: "exportMenuButton"
    visible: exporter.shown
    icon.source: Qt.resolvedUrl("icons/download.svg")
    ToolTip.visible: hovered
    ToolTip.text: exporter.tooltip
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: exporter.tooltip
    Accessible.onPressAction: menu.open()
    onClicked: menu.open()

    Menu {
        id: menu
        y: button.height

        MenuItem {
            text: button.exporter.entries[0].text
            Accessible.name: text
            Accessible.onPressAction: { menu.close(); button.exporter.select(button.exporter.entries[0].value); }
            onTriggered: button.exporter.select(button.exporter.entries[0].value)
        }
        MenuItem {
            text: button.exporter.entries[1].text
            Accessible.name: text
            Accessible.onPressAction: { menu.close(); button.exporter.select(button.exporter.entries[1].value); }
            onTriggered: button.exporter.select(button.exporter.entries[1].value)
        }
    }
}
