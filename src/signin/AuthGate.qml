import QtQuick
import QtQuick.Controls
import Nolv.SignIn

// Shows the screen the auth state calls for: a spinner until the first event, then the
// login page or the home screen. Each screen is made anew whenever the gate switches to it
// and destroyed when it switches away (the Loader drops it).
Item {
    id: root

    required property AuthService authService
    // The screens; the gate only decides which one is shown.
    required property Component loginScreen
    required property Component homeScreen

    AuthGateState {
        id: gate
        authService: root.authService
    }

    Loader {
        anchors.fill: parent
        sourceComponent: gate.screen === AuthGateState.SignedIn ? root.homeScreen
                       : gate.screen === AuthGateState.SignedOut ? root.loginScreen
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
                Accessible.name: qsTr("Restoring the sign-in")
            }
        }
    }
}
