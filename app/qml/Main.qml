import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application root: one window with the light Material theme, showing the sign-in gate.
ApplicationWindow {
    id: window
    width: 1100
    height: 720
    minimumWidth: 480
    minimumHeight: 480
    visible: true
    title: "nolv"
    locale: Qt.locale("en_US")

    Material.theme: Material.Light
    Material.primary: Material.Indigo
    Material.accent: Material.Indigo

    AuthGate {
        anchors.fill: parent
    }
}
