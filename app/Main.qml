import QtQuick
import QtQuick.Controls
import Nolv.App
import Nolv.Home
import Nolv.SignIn
import Nolv.Update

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
                services: AppServices.homeServices
            }
        }
    }

    // The updater's own window, opened by its checks (first launch, on request, scheduled).
    // It exists only while shown, so that a screen reader meets no hidden window.
    Loader {
        active: AppServices.updater.window.visible
        sourceComponent: Component {
            UpdateWindow {
                state: AppServices.updater.window
            }
        }
    }

    // Quit from anywhere; a running session is stopped and saved first (the home screen
    // holds the window's close until then).
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.close()
    }
}
