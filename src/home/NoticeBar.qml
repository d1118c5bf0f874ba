import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Home

// The transient notice at the bottom of the window (4 seconds each).
Rectangle {
    id: bar
    objectName: "noticeBar"

    required property NoticeQueue notices

    visible: opacity > 0
    opacity: notices.visible ? 1 : 0
    Behavior on opacity {
        NumberAnimation {
            duration: 150
        }
    }
    implicitWidth: Math.min(label.implicitWidth + 32, 560)
    implicitHeight: label.implicitHeight + 24
    radius: 4
    color: "#323232"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Label {
        id: label
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        text: bar.notices.text
        textFormat: Text.PlainText
        color: "white"
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
