import QtQuick
import QtQuick.Controls

// A small round button of the caption overlay: light glyph on a dark disc. It never takes the
// keyboard focus, so the watched application keeps it.
AbstractButton {
    id: control

    required property string accessibleName

    focusPolicy: Qt.NoFocus
    implicitWidth: 34
    implicitHeight: 34
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: accessibleName
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: clicked()

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: control.enabled ? "#F5F5F5" : "#6E747A"
        font.pixelSize: 15
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: width / 2
        color: control.down ? "#5A6068" : control.hovered ? "#454B52" : "#2E3338"
        border.width: 1
        border.color: "#60FFFFFF"
    }
}
