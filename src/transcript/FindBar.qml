import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nolv.Transcript

// Find in the transcript: the query field, "3 of 17", previous and next. Enter and F3 go to
// the next match, Shift+Enter and Shift+F3 to the previous one, Escape closes the bar.
Pane {
    id: bar
    objectName: "findBar"

    required property TranscriptFinder finder
    signal closed()

    function open() {
        visible = true
        field.forceActiveFocus()
        field.selectAll()
    }
    function close() {
        finder.query = ""
        visible = false
        closed()
    }

    visible: false
    padding: 4
    background: Rectangle {
        color: "white"
        radius: 6
        border.color: "#33000000"
    }

    RowLayout {
        spacing: 4

        TextField {
            id: field
            objectName: "findField"
            placeholderText: qsTr("Find in transcript")
            Accessible.name: qsTr("Find in transcript")
            Layout.preferredWidth: 220
            selectByMouse: true
            onTextChanged: bar.finder.query = text
            Keys.onReturnPressed: event => (event.modifiers & Qt.ShiftModifier) ? bar.finder.previous() : bar.finder.next()
            Keys.onEnterPressed: event => (event.modifiers & Qt.ShiftModifier) ? bar.finder.previous() : bar.finder.next()
            Keys.onEscapePressed: bar.close()
        }
        Label {
            objectName: "findCount"
            text: bar.finder.countText
            textFormat: Text.PlainText
            color: bar.finder.query.length > 0 && bar.finder.count === 0 ? "#B00020" : "#8A000000"
            Layout.minimumWidth: 70
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ToolButton {
            objectName: "findPrevious"
            text: "\u2191"
            enabled: bar.finder.count > 0
            Accessible.name: qsTr("Previous match")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Previous match (Shift+Enter)")
            onClicked: bar.finder.previous()
        }
        ToolButton {
            objectName: "findNext"
            text: "\u2193"
            enabled: bar.finder.count > 0
            Accessible.name: qsTr("Next match")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Next match (Enter)")
            onClicked: bar.finder.next()
        }
        ToolButton {
            objectName: "findClose"
            text: "\u2715"
            Accessible.name: qsTr("Close find bar")
            onClicked: bar.close()
        }
    }

    Shortcut {
        sequence: "F3"
        enabled: bar.visible
        onActivated: bar.finder.next()
    }
    Shortcut {
        sequence: "Shift+F3"
        enabled: bar.visible
        onActivated: bar.finder.previous()
    }
}
