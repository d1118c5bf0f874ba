import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nolv.SignIn
import Nolv.Ui

// The home screen's place: the top bar with the profile menu; the screen itself comes later.
Page {
    id: page
    objectName: "homePage"

    required property AuthService authService

    SignOutAction {
        id: signOut
        authService: page.authService
    }

    background: Rectangle {
        color: "white"
    }

    header: Rectangle {
        objectName: "homeTopBar"
        implicitHeight: 56
        color: "white"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 0

            Logo {
                size: 28
            }
            Item {
                implicitWidth: 10
            }
            Label {
                objectName: "homeTitle"
                text: "NOLV"
                color: "#DE000000"
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "profileButton"
                flat: true
                Accessible.name: qsTr("Profile")
                contentItem: AvatarThumb {
                    authService: page.authService
                }
                onClicked: profileMenu.open()

                Menu {
                    id: profileMenu
                    y: parent.height + 8
                    width: Math.max(160, implicitWidth)
                    MenuItem {
                        text: qsTr("Check for updates")
                        icon.source: "qrc:/assets/icons/system_update.svg"
                    }
                    MenuSeparator {
                        implicitHeight: 16
                    }
                    MenuItem {
                        text: signOut.text
                        icon.source: "qrc:/assets/icons/logout.svg"
                        enabled: signOut.enabled
                        onTriggered: signOut.trigger()
                    }
                }
            }
        }
    }
}
