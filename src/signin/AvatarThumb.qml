import QtQuick
import QtQuick.Controls.impl
import Nolv.SignIn

// The signed-in user's picture, 28 by 28. AvatarThumbState decides what shows: the person
// circle (or the circle with the local profile's initial), the photo clipped to a circle, or
// the person square when the photo cannot be loaded.
Item {
    id: root
    required property AuthService authService

    implicitWidth: 28
    implicitHeight: 28

    AvatarThumbState {
        id: thumb
        authService: root.authService
        imageLoaded: photo.status === RoundImage.Ready
        imageFailed: photo.status === RoundImage.Error
    }

    RoundImage {
        id: photo
        objectName: "avatarPhoto"
        anchors.fill: parent
        source: thumb.imageUrl
        visible: thumb.view === AvatarThumbState.Photo
    }

    Rectangle {
        objectName: "avatarPersonCircle"
        anchors.fill: parent
        radius: 14
        color: "#E0E0E0"
        visible: thumb.view === AvatarThumbState.PersonCircle
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/assets/icons/person.svg"
            sourceSize.width: 18
            sourceSize.height: 18
            color: "#616161"
        }
    }

    Rectangle {
        objectName: "avatarInitialCircle"
        anchors.fill: parent
        radius: 14
        color: "#3949AB"
        visible: thumb.view === AvatarThumbState.InitialCircle
        Text {
            anchors.centerIn: parent
            text: thumb.initial
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }

    Rectangle {
        objectName: "avatarPersonSquare"
        anchors.fill: parent
        color: "#EEEEEE"
        visible: thumb.view === AvatarThumbState.PersonSquare
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/assets/icons/person.svg"
            sourceSize.width: 18
            sourceSize.height: 18
            color: "#616161"
        }
    }
}
