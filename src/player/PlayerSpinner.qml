import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Player

// Shown while an opened transcription's recording is looked up and loaded.
Rectangle {
    objectName: "playerSpinner"
    implicitWidth: 40
    implicitHeight: 40
    radius: 20
    color: "white"
    border.color: "#d0d0d8"
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Loading the recording"

    BusyIndicator {
        anchors.centerIn: parent
        width: 20
        height: 20
        padding: 0
        running: parent.visible
    }
}
