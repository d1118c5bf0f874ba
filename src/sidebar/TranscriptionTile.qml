import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Sidebar
import QtQuick.Layouts

// One saved transcription: title and date; a click opens it. The "More" menu (rename, delete)
// appears under the pointer; keyboard users open it with the menu key or Shift+F10 on the
// focused row, and assistive tools press the "More" button through its accessible action.
ItemDelegate {
    id: tile

    required property string docId
    required property string title
    required property string dateText
    required property int index
    property Sidebar sidebar

    signal deleteRequested(string docId)

    objectName: "transcriptionTile_" + docId
    hoverEnabled: true
    highlighted: ListView.isCurrentItem && ListView.view.activeFocus
    topPadding: 8
    bottomPadding: 8
    leftPadding: 16
    rightPadding: 4
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: dateText
    Accessible.onPressAction: tile.sidebar.open(tile.docId)

    onHoveredChanged: tileState.hovering = hovered
    onClicked: if (tileState.opensOnClick) tile.sidebar.open(tile.docId)

    Keys.onPressed: (event) => {
        if (tileState.editing)
            return;
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            moreMenu.popup(more, 0, more.height + 8);
            event.accepted = true;
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            tile.sidebar.open(tile.docId);
            event.accepted = true;
        }
    }

    TranscriptionTileState {
        id: tileState
        title: tile.title
        onRenameRequested: (newTitle) => tile.sidebar.rename(tile.docId, newTitle)
        onFocusEditorRequested: editor.forceActiveFocus()
    }

    contentItem: Item {
        implicitHeight: row.implicitHeight
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: tile.topPadding
        anchors.bottomMargin: tile.bottomPadding
        anchors.leftMargin: tile.leftPadding
        anchors.rightMargin: tile.rightPadding
        spacing: 4

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            TextField {
                id: editor
                objectName: "titleEditor"
                visible: tileState.editing
                Layout.fillWidth: true
                text: tileState.editText
                selectByMouse: true
                Accessible.name: "Title"
                onTextEdited: tileState.editText = text
                // Handled here, so the key does not travel on to the row (which would open it).
                Keys.onReturnPressed: (event) => { event.accepted = true; tileState.submit(); }
                Keys.onEnterPressed: (event) => { event.accepted = true; tileState.submit(); }
                onActiveFocusChanged: if (!activeFocus) tileState.editorFocusLost()
            }
            Label {
                visible: !tileState.editing
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                Layout.fillWidth: true
                text: tile.dateText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Material.secondaryTextColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        ToolButton {
            id: more
            objectName: "moreButton"
            icon.source: "icons/more_horiz.svg"
            opacity: tileState.moreShown ? 1 : 0
            enabled: tileState.moreShown
            Behavior on opacity {
                NumberAnimation { duration: 120 }
            }
            ToolTip.text: tile.sidebar ? tile.sidebar.moreText : ""
            ToolTip.visible: hovered
            ToolTip.delay: 500
            Accessible.name: tile.sidebar ? tile.sidebar.moreText : ""
            Accessible.onPressAction: moreMenu.popup(more, 0, more.height + 8)
            onClicked: moreMenu.popup(more, 0, more.height + 8)

            Menu {
                id: moreMenu
                objectName: "moreMenu"
                width: Math.max(160, implicitWidth)

                MenuItem {
                    objectName: "renameItem"
                    text: tile.sidebar ? tile.sidebar.renameText : ""
                    icon.source: "icons/edit.svg"
                    Accessible.name: text
                    Accessible.onPressAction: { moreMenu.close(); tileState.startRename(); }
                    onTriggered: tileState.startRename()
                }
                MenuItem {
                    objectName: "deleteItem"
                    text: tile.sidebar ? tile.sidebar.deleteText : ""
                    icon.source: "icons/delete.svg"
                    Accessible.name: text
                    Accessible.onPressAction: { moreMenu.close(); tile.deleteRequested(tile.docId); }
                    onTriggered: tile.deleteRequested(tile.docId)
                }
            }
        }
    }
}
