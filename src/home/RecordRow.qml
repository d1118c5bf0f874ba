import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Home

// The "Record" check box and the "Paused" chip at the left; while a session runs, the input
// level and the elapsed time at the right.
RowLayout {
    id: row
    objectName: "recordRow"

    required property HomeState home

    spacing: 0

    CheckBox {
        objectName: "recordCheckBox"
        text: row.home.recordText
        checked: row.home.recordChecked
        enabled: row.home.choicesEnabled
        Accessible.name: text
        Accessible.onPressAction: row.home.setRecord(!checked)
        onToggled: row.home.setRecord(checked)
    }
    Rectangle {
        objectName: "pausedChip"
        visible: row.home.pausedChipVisible
        implicitWidth: chipLabel.implicitWidth + 20
        implicitHeight: 24
        radius: 12
        color: "#FFF3E0"
        border.color: "#FFB74D"
        Layout.leftMargin: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: chipLabel.text
        Label {
            id: chipLabel
            anchors.centerIn: parent
            text: row.home.pausedChipText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#E65100"
        }
    }
    Item {
        Layout.fillWidth: true
    }
    Label {
        objectName: "reconnectingLabel"
        visible: row.home.sessionInfoVisible && row.home.reconnecting
        text: row.home.reconnectingText
        textFormat: Text.PlainText
        color: "#E65100"
        font.pixelSize: 12
        Layout.rightMargin: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    LevelMeter {
        objectName: "levelMeter"
        visible: row.home.sessionInfoVisible
        level: row.home.inputLevel
        Layout.rightMargin: 12
    }
    Label {
        objectName: "elapsedTime"
        visible: row.home.sessionInfoVisible
        text: row.home.elapsedText
        textFormat: Text.PlainText
        font: row.home.transcript.timeFont
        color: "#8A000000"
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Elapsed time %1").arg(text)
    }
}
