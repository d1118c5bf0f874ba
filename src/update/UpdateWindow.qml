import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Update

// The updater's own window. Everything it shows and does comes from UpdateWindowState.
Window {
    id: window
    required property UpdateWindowState state

    objectName: "updateWindow"
    title: state.title
    visible: state.visible
    width: 480
    height: state.releaseNotesVisible ? 420 : 220
    minimumWidth: 360
    minimumHeight: 200
    color: "white"
    Material.theme: Material.Light

    onClosing: state.close()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Label {
            objectName: "updateHeading"
            Layout.fillWidth: true
            text: window.state.heading
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Label {
            objectName: "updateMessage"
            Layout.fillWidth: true
            text: window.state.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ProgressBar {
            objectName: "updateProgress"
            Layout.fillWidth: true
            visible: window.state.progressVisible
            value: window.state.progress
            Accessible.role: Accessible.ProgressBar
            Accessible.name: window.state.message
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: window.state.releaseNotesVisible
            TextArea {
                objectName: "updateReleaseNotes"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: window.state.releaseNotes
                Accessible.role: Accessible.EditableText
                Accessible.name: "Release notes"
            }
        }

        Button {
            objectName: "updateReleaseNotesLink"
            visible: window.state.releaseNotesLinkVisible
            flat: true
            text: window.state.releaseNotesLinkText
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: window.state.openReleaseNotes()
            onClicked: window.state.openReleaseNotes()
        }

        Item {
            Layout.fillHeight: !window.state.releaseNotesVisible
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "updateSecondary"
                visible: window.state.secondaryVisible
                flat: true
                text: window.state.secondaryText
                Accessible.name: text
                Accessible.onPressAction: window.state.secondary()
                onClicked: window.state.secondary()
            }
            Button {
                objectName: "updatePrimary"
                visible: window.state.primaryVisible
                highlighted: true
                text: window.state.primaryText
                Accessible.name: text
                Accessible.onPressAction: window.state.primary()
                onClicked: window.state.primary()
            }
        }
    }
}
