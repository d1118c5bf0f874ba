import QtQuick
import QtQuick.Controls
import Nolv.Auth

// Shows the screen the auth state calls for: a spinner until the first event, then the
// login page or the home screen. The home screen is made anew at each sign-in and destroyed
// at sign-out (the Loader drops it).
Item {
    id: root

    AuthGateState {
        id: gate
    }

    Loader {
        anchors.fill: parent
        sourceComponent: gate.screen === AuthGateState.SignedIn ? homeScreen
                       : gate.screen === AuthGateState.SignedOut ? loginScreen
                       : waitingScreen
    }

    Component {
        id: waitingScreen
        Rectangle {
            objectName: "authGateWaiting"
            color: "white"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }

    Component {
        id: loginScreen
        LoginPage {}
    }

    Component {
        id: homeScreen
        HomePage {}
    }
}
