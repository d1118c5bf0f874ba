import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// An ItemDelegate that draws its text as the characters it holds. The stock one draws a text
// that looks like markup as rich text (Qt 6.4 even crashes on an image in it), and entries
// can hold names from outside, such as another application's.
ItemDelegate {
    id: control

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? control.Material.foreground : control.Material.hintTextColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
