pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Export

// The export menu of the playback row: a download icon that opens the export entries.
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

        Repeater {
            model: button.exporter.entries

            MenuItem {
                id: entry
                required property var modelData
                objectName: "exportEntry_" + entry.modelData.value
                text: entry.modelData.text
                Accessible.name: text
                Accessible.onPressAction: { menu.close(); button.exporter.select(entry.modelData.value); }
                onTriggered: button.exporter.select(entry.modelData.value)
            }
        }
    }
}
