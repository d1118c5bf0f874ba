import QtQuick

// The application's logo, `size` logical pixels square; a 28 by 28 light grey square takes its
// place when the image cannot be loaded.
Item {
    id: root
    property real size: 28
    property url source: "qrc:/assets/logo.webp"

    implicitWidth: size
    implicitHeight: size

    Image {
        id: logo
        anchors.fill: parent
        source: root.source
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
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
