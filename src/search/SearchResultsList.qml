pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Nolv.Search
import Nolv.Ui

// The search results: each transcript found with its title, its date, and its best line with
// the matches marked and the line's time. Activating a result (click, Enter, the accessible
// press action) asks for the transcript to be opened at that line.
ListView {
    id: list

    required property LibrarySearchModel search
    // Open transcript `id` at row `rowPosition` (-1: only its title matched; open at the top).
    signal openAt(string id, int rowPosition)

    model: search
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Search results")

    // Plain text with marks drawn behind the matches: stored text is never read as markup.
    component MarkedText: TextEdit {
        id: marked
        property var ranges: []
        textFormat: TextEdit.PlainText
        readOnly: true
        enabled: false // the result takes the clicks
        wrapMode: TextEdit.Wrap
        color: "#DE000000"
        Accessible.ignored: true
        SearchMarks { document: marked.textDocument; ranges: marked.ranges }
    }

    delegate: PlainItemDelegate {
        id: result

        required property int index
        required property string transcriptId
        required property string title
        required property var titleRanges
        required property string dateText
        required property string snippet
        required property var snippetRanges
        required property int rowPosition
        required property string timeText

        width: ListView.view.width
        highlighted: ListView.isCurrentItem
        Accessible.role: Accessible.ListItem
        Accessible.name: title + ", " + dateText + (snippet.length > 0 ? ", " + timeText + ": " + snippet : "")
        Accessible.onPressAction: list.openAt(transcriptId, rowPosition)
        onClicked: {
            list.currentIndex = index
            list.openAt(transcriptId, rowPosition)
        }
        Keys.onReturnPressed: list.openAt(transcriptId, rowPosition)
        Keys.onEnterPressed: list.openAt(transcriptId, rowPosition)

        contentItem: Column {
            spacing: 2

            MarkedText {
                width: parent.width
                text: result.title
                ranges: result.titleRanges
                font.pixelSize: 14
                font.weight: Font.Medium
            }

            Label {
                width: parent.width
                text: result.timeText.length > 0 ? result.dateText + "  \u00B7  " + result.timeText : result.dateText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#8A000000"
                Accessible.ignored: true
            }

            MarkedText {
                width: parent.width
                visible: result.snippet.length > 0
                text: result.snippet
                ranges: result.snippetRanges
                font.pixelSize: 13
            }
        }
    }
}
