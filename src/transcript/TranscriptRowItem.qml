import QtQuick
import QtQuick.Controls
import Nolv.Transcript

// One row of the transcript: the speaker line when there is one, then the time column beside
// the row's selectable text (or above it when the row is too narrow for a column). The live
// row shows "…" in the time column and the not-yet-final text.
// A row of the opened transcription can be corrected in place: F2, a double click on its text
// or its "Edit line" button opens an editor over the text; Enter saves, Escape cancels, and
// leaving the editor saves. The rules live in the view (TranscriptView::beginEdit, saveEdit).
FocusScope {
    id: row

    required property TranscriptView view
    property string time
    property string rowText
    property string speakerText
    property bool live: false
    // The find matches marked in this row (none without a finder), and whether it holds the
    // current one.
    property TranscriptFinder finder: null
    property int rowIndex: -1
    property bool marked: false
    // The row being heard in the recording; the row is among those selected for copying.
    property bool heard: false
    property bool selected: false
    // Whether the row has a start to play from.
    property bool playable: false
    // The line can be corrected; its editor is the open one.
    property bool editable: false
    property bool editing: false
    // Where in the text the editor opens (a double click's word); -1: at the end.
    property int editAt: -1

    function beginEdit(at) {
        if (!editable)
            return
        editAt = at
        view.beginEdit(rowIndex)
    }
    // The editor closed by a key: the keyboard stays on the row (Ctrl+Z undoes from there).
    function editorClosed() {
        forceActiveFocus()
    }

    // Play the recording from this row: a click on its time, or Enter while it has the focus.
    signal activated()
    // A click on the row's text (not a drag that selects words); with Shift, `extend`.
    signal clicked(bool extend)

    // Width of the time column; -1 for the narrow form. The live row measures the widest
    // ordinary time text, so its column lines up with the rows above it.
    readonly property real columnWidth: live ? view.liveColumnWidth(width) : view.timeColumnWidth(time, width)
    readonly property bool wide: columnWidth >= 0

    implicitHeight: content.implicitHeight + 8
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    readonly property string spokenTime: time.replace("\u2192", qsTr("to"))
    Accessible.name: (live ? qsTr("Being transcribed") : spokenTime) + ". "
                     + (speakerText.length > 0 ? speakerText + ": " : "") + rowText
    Accessible.description: rowText
    Accessible.selected: marked || heard || selected
    Accessible.onPressAction: if (playable) activated()
    Keys.onReturnPressed: if (playable) activated()
    Keys.onEnterPressed: if (playable) activated()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F2 && editable && !editing) {
            event.accepted = true
            beginEdit(-1)
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 4
        visible: row.heard || row.selected
        color: row.selected ? "#BBDEFB" : "#E8EAF6"
        radius: 4
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 8
        visible: row.activeFocus
        color: "transparent"
        border.color: "#3F51B5"
        border.width: 2
        radius: 4
    }

    Column {
        id: content
        width: parent.width

        Label {
            visible: row.speakerText.trim().length > 0
            text: row.speakerText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: "#DE000000"
            bottomPadding: 4
        }

        Flow {
            width: parent.width
            spacing: row.wide ? 8 : 4
            flow: Flow.LeftToRight

            Text {
                id: timeLabel
                width: row.wide ? row.columnWidth : parent.width
                height: row.wide ? implicitHeight : undefined
                text: row.time
                textFormat: Text.PlainText
                font: row.view.timeFont
                color: row.live ? "#61000000" : "#8A000000"
                wrapMode: Text.NoWrap
                clip: true
                // Wider than its column: scaled down to fit, never wrapped.
                fontSizeMode: row.wide ? Text.HorizontalFit : Text.FixedSize
                minimumPixelSize: 6
                Accessible.ignored: true

                HoverHandler {
                    enabled: row.playable
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    objectName: "playFromTime"
                    enabled: row.playable
                    onTapped: row.activated()
                }
            }

            TextEdit {
                id: textEdit
                visible: !row.editing
                width: row.textWidth
                text: row.rowText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 14
                color: "#DE000000"
                Accessible.ignored: true

                activeFocusOnPress: false

                TapHandler {
                    acceptedModifiers: Qt.NoModifier
                    onTapped: {
                        row.forceActiveFocus()
                        row.clicked(false)
                    }
                    onDoubleTapped: eventPoint => row.beginEdit(textEdit.positionAt(eventPoint.position.x, eventPoint.position.y))
                }
                TapHandler {
                    acceptedModifiers: Qt.ShiftModifier
                    onTapped: {
                        row.forceActiveFocus()
                        row.clicked(true)
                    }
                }

                RowMatchMarks {
                    document: textEdit.textDocument
                    finder: row.finder
                    row: row.rowIndex
                }
            }

            // Made only while this row's editor is open: most rows are never edited.
            Loader {
                active: row.editing
                visible: active
                width: row.textWidth
                sourceComponent: editorComponent
            }
        }
    }

    readonly property real textWidth: (wide ? width - columnWidth - 8 : width) - (editable ? editButton.width + 4 : 0)

    // The editor reads the row through its id: the component is made only inside this row (its
    // Loader), which qmllint cannot see; a bound component is refused by Qt 6.4 there.
    // qmllint disable unqualified
    Component {
        id: editorComponent

        TextArea {
            objectName: "lineEditor"
            text: row.rowText
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            font.pixelSize: 14
            topPadding: 0
            bottomPadding: 6
            leftPadding: 0
            rightPadding: 0
            Accessible.role: Accessible.EditableText
            Accessible.name: row.view.lineEditorName
            Accessible.description: row.spokenTime

            Component.onCompleted: {
                if (row.editAt >= 0) {
                    cursorPosition = row.editAt
                    selectWord()
                } else {
                    cursorPosition = length
                }
                forceActiveFocus()
            }
            function save(event) {
                event.accepted = true
                if (row.view.saveEdit(row.rowIndex, text))
                    row.editorClosed()
            }
            // Handled here, so the keys do not travel on to the row (Enter would play it).
            Keys.onReturnPressed: event => save(event)
            Keys.onEnterPressed: event => save(event)
            Keys.onEscapePressed: event => {
                event.accepted = true
                row.view.cancelEdit()
                row.editorClosed()
            }
            onActiveFocusChanged: if (!activeFocus) row.view.editorFocusLost(row.rowIndex, text)
        }
    }

    // qmllint enable unqualified

    // "Edit line": the way in for a pointer and for assistive technology (the keyboard has F2).
    // Always in the accessibility tree while the line can be edited; drawn on hover or focus.
    ToolButton {
        id: editButton
        objectName: "editLineButton"
        visible: row.editable && !row.live
        enabled: !row.editing
        opacity: row.editing ? 0 : (hover.hovered || row.activeFocus || hovered ? 1 : 0)
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: -8
        width: 32
        height: 32
        focusPolicy: Qt.NoFocus
        icon.source: Qt.resolvedUrl("icons/edit.svg")
        icon.width: 16
        icon.height: 16
        icon.color: "#8A000000"
        display: AbstractButton.IconOnly
        text: row.view.editLineText
        Accessible.name: text
        Accessible.onPressAction: row.beginEdit(-1)
        onClicked: row.beginEdit(-1)
        ToolTip.visible: hovered
        ToolTip.text: text
        ToolTip.delay: 600
    }

    HoverHandler {
        id: hover
    }
}
