import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Sidebar
import Nolv.Player

// The sidebar, the playback row and the opened transcript's rows side by side, as the home
// screen arranges them.
ApplicationWindow {
    id: window
    width: 1000
    height: 640
    visible: true
    Material.theme: Material.Light
    Material.accent: Material.Indigo

    required property Sidebar sidebar
    required property InlinePlayer player
    required property var rows

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SidebarPane {
            sidebar: window.sidebar
            Layout.fillHeight: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                PlayerSpinner {
                    visible: window.player.spinnerShown
                }
                PlayerBar {
                    visible: window.player.barShown
                    player: window.player
                }
                Item {
                    Layout.fillWidth: true
                }
            }

            ListView {
                objectName: "transcriptRows"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: window.rows
                delegate: Item {
                    id: row
                    required property string timeText
                    required property string text
                    width: ListView.view.width
                    height: line.implicitHeight + 8
                    Label {
                        id: line
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: row.timeText + "    " + row.text
                    }
                }
            }
        }
    }
}
