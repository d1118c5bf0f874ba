import QtQuick
import QtQuick.Controls
import Nolv.Home

// The session's notes: errors and warnings the user should see, selectable, a few lines high
// and scrolling beyond that.
Rectangle {
    id: strip
    objectName: "notesStrip"

    required property HomeState home

    implicitHeight: Math.min(notes.implicitHeight + 12, 84)
    radius: 6
    color: "#FFF8E1"
    border.color: "#FFE082"

    ScrollView {
        anchors.fill: parent
        anchors.margins: 6
        clip: true
        TextEdit {
            id: notes
            objectName: "notesText"
            // The column's width, which the strip always fills: measured on the strip itself,
            // the wrapped height arrives while the column arranges it, which the column
            // ignores, and a long note stayed one line high.
            width: (strip.parent ? strip.parent.width : strip.width) - 12
            text: strip.home.notesText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 12
            color: "#5D4037"
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Session notes")
            Accessible.description: text
        }
    }
}
