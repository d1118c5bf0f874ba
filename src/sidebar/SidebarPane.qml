pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Sidebar
import QtQuick.Layouts

// The left column of the home screen: collapse/expand, "New transcription", the saved
// transcriptions and the status line. Every text and rule comes from `sidebar`.
Pane {
    id: pane
    objectName: "sidebarPane"

    required property Sidebar sidebar

    implicitWidth: sidebar.paneWidth
    padding: 0
    Material.background: "#f7f7fa"
    Behavior on implicitWidth {
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolButton {
            objectName: "sidebarToggle"
            Layout.leftMargin: 4
            icon.source: "icons/menu.svg"
            ToolTip.text: pane.sidebar.toggleText
            ToolTip.visible: hovered
            ToolTip.delay: 500
            Accessible.name: pane.sidebar.toggleText
            Accessible.onPressAction: pane.sidebar.toggleCollapsed()
            onClicked: pane.sidebar.toggleCollapsed()
        }

        // Collapsed: the pen alone.
        ToolButton {
            objectName: "newTranscriptionIcon"
            visible: pane.sidebar.collapsed
            Layout.alignment: Qt.AlignHCenter
            icon.source: "icons/edit.svg"
            ToolTip.text: pane.sidebar.newTranscriptionText
            ToolTip.visible: hovered
            ToolTip.delay: 500
            Accessible.name: pane.sidebar.newTranscriptionText
            Accessible.onPressAction: pane.sidebar.newTranscription()
            onClicked: pane.sidebar.newTranscription()
        }

        // Expanded: a full-width strip.
        ItemDelegate {
            objectName: "newTranscriptionStrip"
            visible: !pane.sidebar.collapsed
            Layout.fillWidth: true
            icon.source: "icons/edit.svg"
            text: pane.sidebar.newTranscriptionText
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: pane.sidebar.newTranscription()
            onClicked: pane.sidebar.newTranscription()
        }

        Item {
            visible: !pane.sidebar.collapsed
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "sidebarListMessage"
                visible: pane.sidebar.listMessage !== ""
                anchors.centerIn: parent
                width: parent.width - 32
                text: pane.sidebar.listMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Material.secondaryTextColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ListView {
                id: list
                objectName: "transcriptionList"
                visible: pane.sidebar.listMessage === ""
                anchors.fill: parent
                clip: true
                model: pane.sidebar.model
                keyNavigationEnabled: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: "Saved transcriptions"
                ScrollBar.vertical: ScrollBar {}

                delegate: TranscriptionTile {
                    width: ListView.view.width
                    sidebar: pane.sidebar
                    onDeleteRequested: (id) => deleteDialog.ask(id)
                }
            }
        }

        Item {
            visible: pane.sidebar.collapsed
            Layout.fillHeight: true
        }

        Rectangle {
            visible: !pane.sidebar.collapsed
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#e0e0e6"
        }

        Label {
            objectName: "sidebarStatus"
            visible: !pane.sidebar.collapsed
            Layout.margins: 12
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: pane.sidebar.statusText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: pane.sidebar.statusTone === "active" ? "#2e7d32" : pane.sidebar.statusTone === "warning" ? "#E65100" : "#757575"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    DeleteDialog {
        id: deleteDialog
        sidebar: pane.sidebar
    }
}
