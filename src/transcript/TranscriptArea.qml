pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Transcript

// The transcript on screen: a bordered box holding the ready text, the rows (a virtualised
// list) and the live row, with the find bar (Ctrl+F) over its top. It scrolls by itself only
// when its state asks for it, after the next frame, or to show the current find match.
Rectangle {
    id: area
    objectName: "transcriptArea"

    required property TranscriptView view
    property bool scrollPending: false
    readonly property TranscriptFinder finder: finder
    // Where the recording plays, in ms; -1 while it does not. The row being heard is marked
    // and kept in view, unless the user has scrolled away ("Follow playback" brings it back).
    property real playbackPosition: -1
    // A recording is loaded: rows' times play from there.
    property bool canPlay: false
    readonly property int heardRow: playbackPosition >= 0 && view.rows.count > 0 ? view.rows.rowAt(playbackPosition) : -1
    property bool followPlayback: true
    property bool scrollingToHeardRow: false

    // Rows selected for copying: first..last (-1: none); the anchor is the row clicked first.
    property int selectionFirst: -1
    property int selectionLast: -1
    property int selectionAnchor: -1

    function selectRows(anchor, other) {
        selectionAnchor = anchor
        selectionFirst = Math.min(anchor, other)
        selectionLast = Math.max(anchor, other)
    }
    function focusWithinRows() {
        for (let item = area.Window.activeFocusItem; item; item = item.parent) {
            if (item === list)
                return true
        }
        return false
    }
    onViewChanged: selectRows(-1, -1)
    Connections {
        target: area.view
        function onCurrentDocChanged() { area.selectRows(-1, -1) }
    }
    Connections {
        target: area.view.rows
        function onCountChanged() {
            if (area.selectionLast >= area.view.rows.count)
                area.selectRows(-1, -1)
        }
    }

    // A row's time was clicked (or Enter pressed on it): play from `startMs`.
    signal playFrom(real startMs)

    TranscriptFinder {
        id: finder
        rows: area.view.rows
    }

    color: "white"
    radius: 8
    border.color: "#1F000000"

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 12

        TextEdit {
            objectName: "readyText"
            anchors.left: parent.left
            anchors.right: parent.right
            visible: area.view.showsReadyText
            text: area.view.readyText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: "#8A000000"
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The rows, then the live row right after them; once they fill the box the list
        // scrolls and the live row stays at its bottom.
        ListView {
            id: list
            objectName: "transcriptList"
            anchors.top: parent.top
            width: parent.width
            height: Math.min(contentHeight, parent.height - liveRow.height)
            clip: true
            model: area.view.rows
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            keyNavigationEnabled: true
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Transcript")

            delegate: TranscriptRowItem {
                required property int index
                required property string timeText
                required property string text
                required property string speaker
                required property real startMs
                width: ListView.view.width
                view: area.view
                time: timeText
                rowText: text
                speakerText: speaker
                finder: finder
                rowIndex: index
                marked: finder.currentRow === index
                heard: area.heardRow === index
                playable: area.canPlay && startMs >= 0
                selected: index >= area.selectionFirst && index <= area.selectionLast
                editable: area.view.rowsEditable
                editing: area.view.editingRow === index
                onActivated: area.playFrom(startMs)
                onClicked: extend => {
                    if (extend && area.selectionAnchor >= 0)
                        area.selectRows(area.selectionAnchor, index)
                    else
                        area.selectRows(index, index)
                }
            }

            // The user moving the list while the recording plays stops following it.
            onContentYChanged: {
                if (area.heardRow >= 0 && !area.scrollingToHeardRow && (moving || dragging || verticalScrollBar.pressed))
                    area.followPlayback = false
            }
            ScrollBar.vertical: ScrollBar {
                id: verticalScrollBar
            }
        }

        TranscriptRowItem {
            id: liveRow
            objectName: "liveRow"
            anchors.top: list.bottom
            width: parent.width
            height: visible ? implicitHeight : 0
            visible: area.view.liveText.length > 0
            view: area.view
            live: true
            time: area.view.liveTimeText
            rowText: area.view.liveText
        }
    }

    Button {
        objectName: "followPlaybackButton"
        visible: area.heardRow >= 0 && !area.followPlayback
        text: qsTr("Follow playback")
        Accessible.name: text
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 12
        onClicked: {
            area.followPlayback = true
            area.showHeardRow()
        }
    }
    onHeardRowChanged: if (followPlayback) showHeardRow()
    onPlayFrom: followPlayback = true

    function showHeardRow() {
        if (heardRow < 0)
            return
        scrollingToHeardRow = true
        list.positionViewAtIndex(heardRow, ListView.Contain)
        scrollingToHeardRow = false
    }

    FindBar {
        id: findBar
        finder: finder
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        onClosed: list.forceActiveFocus()
    }
    // Ctrl+A selects every row and Ctrl+C copies the selected ones, while the transcript has the
    // focus (a text field, and a line's editor, keep their own); Ctrl+Z right after a line was
    // corrected gives it its earlier text back.
    Shortcut {
        sequence: "Ctrl+A"
        enabled: area.view.rows.count > 0 && area.view.editingRow < 0 && area.focusWithinRows()
        onActivated: area.selectRows(0, area.view.rows.count - 1)
    }
    Shortcut {
        sequence: "Ctrl+C"
        enabled: area.selectionFirst >= 0 && area.view.editingRow < 0 && area.focusWithinRows()
        onActivated: area.view.rows.copy(area.selectionFirst, area.selectionLast)
    }
    Shortcut {
        sequences: [StandardKey.Undo] // qmllint disable unqualified
        enabled: area.view.canUndoEdit && area.focusWithinRows()
        onActivated: area.view.undoEdit()
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: findBar.open()
    }
    Connections {
        target: finder
        function onCurrentChanged() {
            if (finder.currentRow >= 0)
                list.positionViewAtIndex(finder.currentRow, ListView.Center)
        }
    }

    // Jumps to the end once the frame that shows the new content has been drawn.
    Connections {
        target: area.view
        function onScrollToEndRequested() {
            area.scrollPending = true
            area.Window.window?.requestUpdate()
        }
    }
    Connections {
        target: area.Window.window
        enabled: area.scrollPending
        function onFrameSwapped() {
            area.scrollPending = false
            if (area.visible)
                list.positionViewAtEnd()
        }
    }
}
