import QtQuick
import QtQuick.Controls.impl
import Nolv.SignIn

// The signed-in user's picture, 28 by 28: the person circle while the address is looked up
// or when there is none, the photo clipped to a circle, or the person square when the photo
// cannot be loaded.
Item {
    id: root
    required property AuthService authService

    implicitWidth: 28
    implicitHeight: 28

    AvatarThumbState {
        id: thumb
        authService: root.authService
    }

    readonly property bool showPhoto: thumb.hasImage && photo.status === Image.Ready
    readonly property bool photoFailed: thumb.hasImage && photo.status === Image.Error

    // Only tells whether the photo loads; the canvas draws it from the same pixmap cache.
    Image {
        id: photo
        visible: false
        source: thumb.imageUrl
        asynchronous: true
    }

    Canvas {
        id: clipped
        objectName: "avatarPhoto"
        anchors.fill: parent
        visible: root.showPhoto
        readonly property string photoUrl: thumb.imageUrl

        onPhotoUrlChanged: if (photoUrl !== "") loadImage(photoUrl)
        onImageLoaded: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            if (photoUrl === "" || !isImageLoaded(photoUrl))
                return;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI);
            ctx.closePath();
            ctx.clip();
            ctx.drawImage(photoUrl, 0, 0, width, height);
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
            sourceSize.width: 18
            sourceSize.height: 18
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
            sourceSize.width: 18
            sourceSize.height: 18
            color: "#616161"
        }
    }
}
