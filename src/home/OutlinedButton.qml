import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// An outlined button (Qt 6.4's Material style has none): a flat button with a rounded
// border in the accent colour, grey when disabled.
Button {
    id: control
    flat: true
    Material.foreground: enabled ? Material.accent : Material.hintTextColor
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 36
        y: (control.height - height) / 2
        height: 36
        radius: 4
        color: control.down ? Qt.rgba(0.25, 0.32, 0.71, 0.12) : control.hovered ? Qt.rgba(0.25, 0.32, 0.71, 0.04) : "transparent"
        border.width: control.visualFocus ? 2 : 1
        border.color: control.enabled ? control.Material.accent : "#1F000000"
    }
}
