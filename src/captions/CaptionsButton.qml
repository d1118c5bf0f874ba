import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Captions

// "Show captions overlay", beside the capture controls: opens the overlay, or closes it while
// it shows (it is then drawn highlighted).
ToolButton {
    id: control
    objectName: "captionsButton"

    required property CaptionOverlay overlay

    text: overlay.showText
    display: AbstractButton.IconOnly
    icon.source: "icons/captions.svg"
    icon.color: overlay.shown ? Material.accent : Material.foreground
    highlighted: overlay.shown
    ToolTip.visible: hovered
    ToolTip.text: text + " (" + overlay.toggleShortcut + ")"
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: overlay.shown
    Accessible.onPressAction: overlay.toggle()
    Accessible.onToggleAction: overlay.toggle()
    onClicked: overlay.toggle()
}
