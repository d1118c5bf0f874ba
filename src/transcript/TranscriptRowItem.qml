import QtQuick
import QtQuick.Controls
import Nolv.Transcript

// One row of the transcript: the speaker line when there is one, then the time column beside
// the row's selectable text (or above it when the row is too narrow for a column). The live
// row shows "…" in the time column and the not-yet-final text.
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
    Accessible.name: (live ? qsTr("Being transcribed") : time.replace("\u2192", qsTr("to"))) + ". "
                     + (speakerText.length > 0 ? speakerText + ": " : "") + rowText
    Accessible.description: rowText
    Accessible.selected: marked || heard || selected
    Accessible.onPressAction: if (playable) activated()
    Keys.onReturnPressed: if (playable) activated()
    Keys.onEnterPressed: if (playable) activated()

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
                width: row.wide ? parent.width - row.columnWidth - 8 : parent.width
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
        }
    }
}
