import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.Auth

// The home screen's place: a top bar with the profile menu; the screen itself comes later.
Page {
    id: page
    objectName: "homePage"

    SignOutAction {
        id: signOut
    }

    header: ToolBar {
        Material.background: "white"
        Material.elevation: 1
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            Label {
                text: "nolv"
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "profileButton"
                contentItem: AvatarThumb {}
                onClicked: profileMenu.open()
                Menu {
                    id: profileMenu
                    y: parent.height
                    MenuItem {
                        text: signOut.text
                        enabled: signOut.enabled
                        onTriggered: signOut.trigger()
                    }
                }
            }
        }
    }
}
