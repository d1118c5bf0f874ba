import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.SignIn
import Nolv.Home
import Nolv.Transcript
import Nolv.Sidebar
import Nolv.Captions

// The home screen: the sidebar column at the left; at the right the top bar and, below it,
// the capture controls, the record row, the session notes, the playback row and the
// transcript. Every rule lives in HomeState; this only arranges and binds.
Page {
    id: page
    objectName: "homePage"

    required property AuthService authService
    required property HomeServices services
    readonly property HomeState home: homeState

    HomeState {
        id: homeState
        services: page.services
    }

    background: Rectangle {
        color: "white"
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The saved transcriptions, "New transcription" and the status line.
        // Loaded components reach this file's ids unqualified: Qt 6.4's Loader cannot make
        // components bound to their context ("pragma ComponentBehavior: Bound").
        Loader {
            objectName: "sidebarPlace"
            active: homeState.sidebar !== null
            Layout.fillHeight: true
            clip: true
            Layout.preferredWidth: homeState.sidebar ? homeState.sidebar.paneWidth : 0
            Behavior on Layout.preferredWidth {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
            sourceComponent: SidebarPane {
                sidebar: homeState.sidebar // qmllint disable unqualified
            }
        }
        Rectangle {
            color: "#1F000000"
            implicitWidth: 1
            Layout.fillHeight: true
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            TopBar {
                authService: page.authService
                home: homeState
                Layout.fillWidth: true
            }

            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 12

                CaptureControls {
                    home: homeState
                    visible: homeState.captureControlsVisible
                    Layout.fillWidth: true
                }
                RecordRow {
                    home: homeState
                    visible: homeState.recordRowVisible
                    Layout.fillWidth: true
                }
                NotesStrip {
                    home: homeState
                    visible: homeState.notesVisible
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                }
                Item {
                    implicitHeight: 12
                }
                PlaybackRow {
                    home: homeState
                    Layout.fillWidth: true
                }
                Item {
                    implicitHeight: 8
                }
                TranscriptArea {
                    readonly property var player: homeState.player
                    view: homeState.transcript
                    canPlay: player !== null && player.barShown
                    playbackPosition: canPlay && (player.playing || player.position > 0) ? player.position : -1
                    onPlayFrom: startMs => {
                        player.seek(startMs)
                        if (!player.playing)
                            player.togglePlayPause()
                    }
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    CaptionOverlayWindow {
        overlay: homeState.captions
    }

    NoticeBar {
        notices: homeState.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
    }

    // Closing the window while a session runs: the close waits until the session is stopped
    // and saved (bounded), then goes ahead.
    property bool closeAllowed: false
    Connections {
        target: page.Window.window
        function onClosing(close) {
            if (page.closeAllowed)
                return
            close.accepted = false
            homeState.requestClose()
        }
    }
    Connections {
        target: homeState
        function onCloseAllowed() {
            page.closeAllowed = true
            page.Window.window.close()
        }
    }

    Shortcut {
        sequence: homeState.startShortcut
        enabled: homeState.captureControlsVisible && homeState.startEnabled
        onActivated: homeState.pressStart()
    }
    Shortcut {
        sequence: homeState.stopShortcut
        enabled: homeState.captureControlsVisible && homeState.stopEnabled
        onActivated: homeState.pressStop()
    }
}
