import QtQuick
import QtQuick.Controls.impl
import Nolv.Auth

// The signed-in user's picture, 28 by 28: the person circle while the address is looked up
// or when there is none, the photo clipped to a circle, or the person square when the photo
// cannot be loaded.
Item {
    id: root
    implicitWidth: 28
    implicitHeight: 28

    AvatarThumbState {
        id: thumb
    }

    readonly property bool showPhoto: thumb.hasImage && photo.status === Image.Ready
    readonly property bool photoFailed: thumb.hasImage && photo.status === Image.Error

    Image {
        id: photo
        visible: false
        source: thumb.hasImage ? thumb.imageUrl : ""
        sourceSize: Qt.size(56, 56)
        asynchronous: true
        onStatusChanged: if (status === Image.Ready) clipped.requestPaint()
    }

    Canvas {
        id: clipped
        objectName: "avatarPhoto"
        anchors.fill: parent
        visible: root.showPhoto
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI);
            ctx.clip();
            ctx.drawImage(photo, 0, 0, width, height);
        }
    }

    Rectangle {
        objectName: "avatarPersonCircle"
        anchors.fill: parent
        radius: 14
        color: "#E0E0E0"
        visible: !root.showPhoto && !root.photoFailed
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/assets/icons/person.svg"
            sourceSize: Qt.size(18, 18)
            color: "#616161"
        }
    }

    Rectangle {
        objectName: "avatarPersonSquare"
        anchors.fill: parent
        color: "#EEEEEE"
        visible: root.photoFailed
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/assets/icons/person.svg"
            sourceSize: Qt.size(18, 18)
            color: "#616161"
        }
    }
}
