import QtQuick

// How loud the captured audio is: a bar from 0 to 1.
Rectangle {
    id: meter
    property real level: 0

    implicitWidth: 72
    implicitHeight: 6
    radius: 3
    color: "#1F000000"
    Accessible.role: Accessible.ProgressBar
    Accessible.name: qsTr("Input level")
    Accessible.description: qsTr("%1 percent").arg(Math.round(level * 100))

    Rectangle {
        width: parent.width * Math.max(0, Math.min(1, meter.level))
        height: parent.height
        radius: parent.radius
        color: meter.level > 0.9 ? "#E53935" : "#43A047"
        Behavior on width {
            NumberAnimation {
                duration: 80
            }
        }
    }
}
