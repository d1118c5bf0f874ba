import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Nolv.Ui
import Nolv.SignIn

// The login screen. Every rule lives in LoginPageState; this file only lays it out.
Page {
    id: page
    objectName: "loginPage"

    required property AuthService authService

    LoginPageState {
        id: loginState
        authService: page.authService
    }

    background: Rectangle {
        color: "white"
    }

    header: ToolBar {
        Material.background: "white"
        Material.elevation: 0
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(360, page.width - 32)
        spacing: 0

        Logo {
            Layout.alignment: Qt.AlignHCenter
            size: 50
            source: loginState.logoSource
        }

        Item { implicitHeight: 16 }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: loginState.title
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }

        Item { implicitHeight: 24 }

        Label {
            objectName: "loginError"
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            visible: loginState.hasError
            text: loginState.errorText
            textFormat: Text.PlainText
            color: "#F44336"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Button {
            id: googleButton
            objectName: "googleButton"
            Layout.fillWidth: true
            highlighted: true
            enabled: loginState.buttonEnabled
            text: loginState.buttonText
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: loginState.handleGoogle()
            onClicked: loginState.handleGoogle()

            // The icon or the spinner, then the label, centred; white on the indigo button.
            readonly property color tint: enabled ? "white" : Qt.rgba(0, 0, 0, 0.38)
            contentItem: Item {
                implicitWidth: children[0].implicitWidth
                implicitHeight: children[0].implicitHeight
                Row {
                    anchors.centerIn: parent
                    spacing: 8

                    Spinner {
                        objectName: "googleButtonSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: loginState.busy
                        width: 18
                        height: 18
                        strokeWidth: 2
                        color: googleButton.tint
                    }
                    IconImage {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !loginState.busy
                        source: "qrc:/assets/icons/login.svg"
                        sourceSize.width: 18
                        sourceSize.height: 18
                        color: googleButton.tint
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: googleButton.text
                        textFormat: Text.PlainText
                        font: googleButton.font
                        color: googleButton.tint
                    }
                }
            }
        }

        // The address of the sign-in page while an attempt waits: the browser may not have
        // opened, or opened where the user does not see it.
        ColumnLayout {
            objectName: "signInAddress"
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 4
            visible: loginState.addressVisible

            Label {
                Layout.fillWidth: true
                text: loginState.addressIntro
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#DE000000"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            TextEdit {
                objectName: "signInAddressText"
                Layout.fillWidth: true
                text: loginState.signInAddress
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignHCenter
                color: "#3949AB"
                font.pixelSize: 12
                Accessible.role: Accessible.EditableText
                Accessible.name: loginState.addressIntro
                Accessible.readOnly: true
            }
            Button {
                objectName: "copySignInAddress"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: loginState.copyText
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.onPressAction: loginState.copyAddress()
                onClicked: loginState.copyAddress()
            }
        }

        Button {
            objectName: "cancelSignIn"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            flat: true
            visible: loginState.cancelVisible
            text: loginState.cancelText
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: loginState.cancel()
            onClicked: loginState.cancel()
        }
    }
}
