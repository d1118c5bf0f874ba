import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Home
import Nolv.Captions

// Source and language drop-downs sharing the width, the filled Start/Pause/Resume button
// and the outlined Stop button (which retries the save after a failed one); then "Show captions
// overlay".
RowLayout {
    id: row
    objectName: "captureControls"

    required property HomeState home

    spacing: 8

    ChoiceBox {
        id: sourceBox
        objectName: "sourceChooser"
        accessibleName: qsTr("Sound source")
        model: row.home.sourceLabels
        currentIndex: row.home.sourceIndex
        displayText: count === 0 ? row.home.sourceHint : currentText
        enabled: row.home.choicesEnabled
        onChosen: index => row.home.chooseSource(index)
        Layout.fillWidth: true
        Layout.preferredWidth: 1
    }

    ChoiceBox {
        id: languageBox
        objectName: "languageChooser"
        accessibleName: qsTr("Language")
        model: row.home.languageLabels
        currentIndex: row.home.languageIndex
        enabled: row.home.choicesEnabled
        onChosen: index => row.home.chooseLanguage(index)
        Layout.fillWidth: true
        Layout.preferredWidth: 1
    }

    Button {
        id: startButton
        objectName: "startButton"
        highlighted: true
        text: row.home.startLabel
        visible: row.home.startVisible
        enabled: row.home.startEnabled
        ToolTip.visible: hovered
        ToolTip.text: text + " (" + row.home.startShortcut + ")"
        Accessible.name: text
        Accessible.description: row.home.startBusy ? qsTr("Starting") : ""
        Accessible.onPressAction: row.home.pressStart()
        onClicked: row.home.pressStart()
        // Work under way: a spinner on the button, which stays disabled meanwhile.
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            running: row.home.startBusy
            visible: running
        }
    }

    OutlinedButton {
        id: stopButton
        objectName: "stopButton"
        text: row.home.stopLabel
        enabled: row.home.stopEnabled
        ToolTip.visible: hovered
        ToolTip.text: text + " (" + row.home.stopShortcut + ")"
        Accessible.description: row.home.stopBusy ? qsTr("Stopping") : ""
        Accessible.onPressAction: row.home.pressStop()
        onClicked: row.home.pressStop()
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            running: row.home.stopBusy
            visible: running
        }
    }

    CaptionsButton {
        overlay: row.home.captions
    }
}
