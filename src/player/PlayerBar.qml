import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Player
import QtQuick.Layouts

// The inline player bar in its rounded box: play/pause, "MM:SS / MM:SS" and a 140-pixel seek
// slider in milliseconds.
Rectangle {
    id: bar
    objectName: "playerBar"

    required property InlinePlayer player

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 40
    radius: 20
    color: "white"
    border.color: "#d0d0d8"

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 12
        spacing: 4

        ToolButton {
            objectName: "playPauseButton"
            icon.source: bar.player.playing ? "icons/pause.svg" : "icons/play.svg"
            icon.width: 20
            icon.height: 20
            enabled: bar.player.playPauseEnabled
            ToolTip.text: bar.player.playPauseText
            ToolTip.visible: hovered
            ToolTip.delay: 500
            Accessible.name: bar.player.playPauseText
            Accessible.onPressAction: bar.player.togglePlayPause()
            onClicked: bar.player.togglePlayPause()
        }
        Label {
            objectName: "playerPosition"
            text: bar.player.positionText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: "DejaVu Sans"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Slider {
            objectName: "playerSlider"
            Layout.preferredWidth: 140
            from: 0
            to: bar.player.sliderMaximum
            value: bar.player.sliderValue
            Accessible.name: "Position"
            onMoved: bar.player.seek(value)
        }
    }
}
