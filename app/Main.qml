import QtQuick
import QtQuick.Controls
import Nolv.App
import Nolv.Home
import Nolv.SignIn

// The application root: one window showing the sign-in gate, which shows the login page or
// the home screen.
ApplicationWindow {
    id: window
    width: 1100
    height: 720
    minimumWidth: 480
    minimumHeight: 480
    visible: true
    title: "nolv"

    AuthGate {
        anchors.fill: parent
        authService: AppServices.authService
        loginScreen: Component {
            LoginPage {
                authService: AppServices.authService
            }
        }
        homeScreen: Component {
            HomePage {
                authService: AppServices.authService
            }
        }
    }
}
