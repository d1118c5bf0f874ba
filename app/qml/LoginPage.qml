import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Nolv.Auth

// The login screen. Every rule lives in LoginPageState; this file only lays it out.
Page {
    id: page
    objectName: "loginPage"

    LoginPageState {
        id: loginState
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

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 50
            implicitHeight: 50

            Image {
                id: logo
                anchors.fill: parent
                source: loginState.logoSource
                sourceSize: Qt.size(100, 100)
                fillMode: Image.PreserveAspectFit
                smooth: true
                visible: status === Image.Ready
            }
            Rectangle {
                objectName: "logoPlaceholder"
                anchors.centerIn: parent
                width: 28
                height: 28
                color: "#E0E0E0"
                visible: logo.status === Image.Error
            }
        }

        Item { implicitHeight: 16 }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: loginState.title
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
            onClicked: loginState.handleGoogle()

            contentItem: Item {
                implicitWidth: content.implicitWidth
                implicitHeight: content.implicitHeight
                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 8
                    readonly property color tint: googleButton.enabled ? "white" : Qt.rgba(0, 0, 0, 0.38)

                    Spinner {
                        objectName: "googleButtonSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: loginState.busy
                        width: 18
                        height: 18
                        strokeWidth: 2
                        color: content.tint
                    }
                    IconImage {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !loginState.busy
                        source: "qrc:/assets/icons/login.svg"
                        sourceSize: Qt.size(18, 18)
                        color: content.tint
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: googleButton.text
                        font: googleButton.font
                        color: content.tint
                    }
                }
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
            onClicked: loginState.cancel()
        }
    }
}
