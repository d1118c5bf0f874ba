import QtQuick
import QtQuick.Layouts
import Nolv.Home
import Nolv.Export
import Nolv.Player
import Nolv.Retranscribe

// The playback row, aligned right: while an opened transcription's recording loads, the
// spinner; once it is loaded, the inline player bar and the "Re-transcribe" button; the export
// menu at the right end. What shows when is decided by the player and the export menu.
RowLayout {
    id: row
    objectName: "playbackRow"

    required property HomeState home

    spacing: 0

    // Loaded components reach this file's ids unqualified: Qt 6.4's Loader cannot make
    // components bound to their context ("pragma ComponentBehavior: Bound").
    Loader {
        objectName: "playerPlace"
        active: row.home.player !== null
        visible: active && item && (row.home.player.spinnerShown || row.home.player.barShown)
        sourceComponent: RowLayout {
            spacing: 10
            PlayerSpinner {
                visible: row.home.player.spinnerShown // qmllint disable unqualified
            }
            PlayerBar {
                visible: row.home.player.barShown // qmllint disable unqualified
                player: row.home.player // qmllint disable unqualified
            }
            RetranscribeButton {
                command: row.home.retranscribe // qmllint disable unqualified
            }
        }
    }
    Item {
        Layout.fillWidth: true
    }
    ExportMenuButton {
        exporter: row.home.exporter
    }
    SaveFileDialog {
        request: row.home.saveDialog
    }
}
