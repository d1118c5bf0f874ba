import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the application when the cloud project cannot be initialised.
ApplicationWindow {
    id: window
    width: 720
    height: 480
    visible: true
    title: "nolv"

    required property string reason

    ColumnLayout {
        objectName: "startupError"
        anchors.centerIn: parent
        width: Math.min(520, window.width - 32)
        spacing: 12

        Label {
            text: "nolv cannot start"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "startupErrorReason"
            Layout.fillWidth: true
            text: window.reason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "startupErrorQuit"
            Layout.alignment: Qt.AlignRight
            text: "Quit"
            highlighted: true
            Accessible.name: text
            Accessible.onPressAction: Qt.quit()
            onClicked: Qt.quit()
        }
    }
}
