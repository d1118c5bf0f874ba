pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Nolv.Ui

// A drop-down over a list of labels. `chosen(index)` reports the user's choice, whether it
// was clicked, picked with the keyboard or pressed through the accessibility bus (each entry
// offers a "Press" action that chooses it).
ComboBox {
    id: box

    required property string accessibleName
    signal chosen(int index)

    Accessible.name: accessibleName
    Accessible.description: displayText
    Accessible.onPressAction: popup.open()
    onActivated: index => chosen(index)

    popup.width: width
    popup.height: Math.min(320, popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding)

    delegate: PlainItemDelegate {
        required property int index
        required property string modelData

        width: ListView.view ? ListView.view.width : implicitWidth
        text: modelData
        highlighted: box.highlightedIndex === index
        Accessible.role: Accessible.ListItem
        Accessible.name: text
        // The drop-down listens to its entries' clicked signal: it sets the current index,
        // closes the list and emits activated.
        Accessible.onPressAction: clicked()
    }
}
