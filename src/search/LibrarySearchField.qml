import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nolv.Search

// The search field at the top of the sidebar: what is typed becomes the search's query at
// once; Escape clears it. Below it, the outcome in words ("No transcripts match", "3
// transcripts match"), which the field also gives assistive technology as its description.
FocusScope {
    id: root

    required property LibrarySearchModel search
    // Gives the field the keyboard focus with its text selected (Ctrl+K).
    function focusField() {
        field.forceActiveFocus()
        field.selectAll()
    }

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight

    ColumnLayout {
        id: layout
        anchors.fill: parent
        spacing: 2

        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            focus: true
            placeholderText: qsTr("Search transcripts")
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText
            text: root.search.query
            onTextEdited: root.search.query = text
            Accessible.name: qsTr("Search transcripts")
            Accessible.description: root.search.statusText
            Keys.onEscapePressed: (event) => {
                event.accepted = root.search.query.length > 0
                root.search.query = ""
            }
        }

        Label {
            objectName: "searchStatus"
            Layout.fillWidth: true
            visible: root.search.active && text.length > 0
            text: root.search.statusText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: "#8A000000"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
