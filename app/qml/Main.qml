import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 1100
    height: 720
    visible: true
    title: "nolv"
    Material.theme: Material.Light
}
