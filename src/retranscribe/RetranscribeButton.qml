import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Retranscribe
import Nolv.Ui

// The "Re-transcribe" text button of the playback row: a renew icon (18) that a 16 x 16
// spinner (stroke 2) replaces while the opened transcription is being re-transcribed.
// Every rule (shown, enabled, busy, what a click does) lives in `command`. When the press
// would replace lines corrected by hand, the command asks first: "Edited lines will be
// replaced", Cancel (where the keyboard starts) or Re-transcribe; Escape answers Cancel.
//
// The home screen places it 10 px right of the player bar and hands in a RetranscribeCommand
// whose retranscriber (the application's), view (the screen's TranscriptView), player (the
// InlinePlayer of that bar) and apiKey (the configured key) it has set, and shows the
// command's notice(text, durationMs) as a transient notice.
Button {
    id: button
    objectName: "retranscribeButton"

    required property RetranscribeCommand command

    visible: button.command.shown
    enabled: button.command.enabled
    flat: true
    text: button.command.text
    icon.source: button.command.busy ? "" : Qt.resolvedUrl("icons/renew.svg")
    icon.width: 18
    icon.height: 18
    leftPadding: button.command.busy ? 36 : 12
    Accessible.role: Accessible.Button
    Accessible.name: button.command.accessibleName
    Accessible.onPressAction: button.command.trigger()
    onClicked: button.command.trigger()

    Spinner {
        objectName: "retranscribeSpinner"
        visible: button.command.busy
        width: 16
        height: 16
        strokeWidth: 2
        color: button.Material.accentColor
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Re-transcribing"
    }

    Connections {
        target: button.command
        function onStateChanged() {
            if (button.command.confirmationShown)
                confirmation.open()
            else
                confirmation.close()
        }
    }
    Dialog {
        id: confirmation
        objectName: "retranscribeConfirmation"

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        focus: true
        title: button.command.confirmationTitle
        // Closed any other way (Escape, a click outside): the answer is no.
        onClosed: if (button.command.confirmationShown) button.command.cancelConfirmation()
        // A Dialog is not an Item: it is exposed as a dialog named by its title by itself.
        onOpened: cancelButton.forceActiveFocus()

        Label {
            width: parent.width
            text: button.command.confirmationText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: Pane {
            background: null
            RowLayout {
                anchors.right: parent.right
                spacing: 8
                Button {
                    id: cancelButton
                    objectName: "retranscribeCancel"
                    text: button.command.cancelText
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    Accessible.onPressAction: button.command.cancelConfirmation()
                    onClicked: button.command.cancelConfirmation()
                }
                Button {
                    objectName: "retranscribeConfirm"
                    text: button.command.text
                    highlighted: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    Accessible.onPressAction: button.command.confirm()
                    onClicked: button.command.confirm()
                }
            }
        }
    }
}
