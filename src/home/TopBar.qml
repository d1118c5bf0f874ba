import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nolv.SignIn
import Nolv.Ui
import Nolv.Home

// The main area's top bar: the logo, "NOLV", and the avatar that opens the profile menu.
Rectangle {
    id: bar
    objectName: "homeTopBar"

    required property AuthService authService
    required property HomeState home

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
            textFormat: Text.PlainText
            color: "#DE000000"
            font.weight: Font.DemiBold
            Layout.fillWidth: true
        }
        Button {
            objectName: "loginButton"
            visible: !bar.home.signedIn
            flat: true
            text: bar.home.loginText
            Accessible.name: text
            Accessible.onPressAction: loginPopup.open()
            onClicked: loginPopup.open()
        }
        ToolButton {
            id: profileButton
            objectName: "profileButton"
            visible: bar.home.signedIn
            flat: true
            ToolTip.visible: hovered
            ToolTip.text: bar.home.profileText
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: bar.home.profileText
            Accessible.onPressAction: profileMenu.open()
            contentItem: AvatarThumb {
                authService: bar.authService
            }
            onClicked: profileMenu.open()

            Menu {
                id: profileMenu
                objectName: "profileMenu"
                y: profileButton.height + 8
                width: Math.max(160, implicitWidth)
                Material.elevation: 4
                background: Rectangle {
                    implicitWidth: 160
                    radius: 10
                    color: "white"
                    border.color: "#1F000000"
                }

                MenuItem {
                    objectName: "checkUpdateEntry"
                    text: bar.home.profileEntries[0].text
                    icon.source: "qrc:/assets/icons/system_update.svg"
                    Accessible.name: text
                    Accessible.onPressAction: triggered()
                    onTriggered: bar.home.selectProfileEntry(bar.home.profileEntries[0].value)
                }
                // Not in local mode, which has nothing to sign out of.
                MenuSeparator {
                    implicitHeight: 16
                    visible: bar.home.signOutOffered
                    height: visible ? implicitHeight : 0
                }
                MenuItem {
                    objectName: "signOutEntry"
                    visible: bar.home.signOutOffered
                    height: visible ? implicitHeight : 0
                    text: bar.home.signOutOffered ? bar.home.profileEntries[1].text : ""
                    icon.source: "qrc:/assets/icons/logout.svg"
                    Accessible.name: text
                    Accessible.onPressAction: triggered()
                    onTriggered: bar.home.selectProfileEntry(bar.home.profileEntries[1].value)
                }
            }
        }
    }

    // The login screen on top of the home screen; it goes once someone is signed in.
    // Loaded components reach this file's ids unqualified: Qt 6.4's Loader cannot make
    // components bound to their context ("pragma ComponentBehavior: Bound").
    Popup {
        id: loginPopup
        objectName: "loginPopup"
        parent: Overlay.overlay
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        padding: 0
        contentItem: Loader {
            active: loginPopup.opened
            sourceComponent: LoginPage {
                authService: bar.authService // qmllint disable unqualified
            }
        }
    }
    Connections {
        target: bar.home
        function onSignedInChanged() {
            if (bar.home.signedIn)
                loginPopup.close()
        }
    }
}
