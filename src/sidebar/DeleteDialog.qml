import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Sidebar
import QtQuick.Layouts

// "Delete transcription?": Cancel, or Delete (the emphasised one). Closing it any other way
// answers no. The transcription is read again when the answer is yes.
Dialog {
    id: dialog
    objectName: "deleteDialog"

    property Sidebar sidebar
    property string docId

    function ask(id) {
        docId = id;
        question.text = sidebar.deleteQuestion(id);
        open();
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    focus: true
    title: sidebar ? sidebar.deleteDialogTitle : ""

    Label {
        id: question
        textFormat: Text.PlainText
        width: parent.width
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
                objectName: "deleteCancel"
                text: dialog.sidebar ? dialog.sidebar.cancelText : ""
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.onPressAction: dialog.reject()
                onClicked: dialog.reject()
            }
            Button {
                objectName: "deleteConfirm"
                text: dialog.sidebar ? dialog.sidebar.deleteText : ""
                highlighted: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.onPressAction: dialog.accept()
                onClicked: dialog.accept()
            }
        }
    }

    // The keyboard starts on the harmless answer.
    onOpened: cancelButton.forceActiveFocus()
    onAccepted: sidebar.deleteTranscription(docId)
}
