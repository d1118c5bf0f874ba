pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Nolv.Captions

// The caption overlay: a borderless window kept above the others, light text on a dark
// translucent backdrop, with the last final lines and the live line at the bottom, wrapped,
// older lines moving up and out at the top. A press moves it, a press near an edge resizes it
// (the window manager does both). It never takes the keyboard focus: the font size and the
// backdrop change through buttons that show while the mouse is over it, Ctrl+wheel over it,
// and Ctrl+Plus/Minus from nolv's own windows. Every rule lives in CaptionOverlay.
Window {
    id: window
    objectName: "captionOverlayWindow"

    required property CaptionOverlay overlay

    title: overlay.windowTitle
    flags: overlay.windowFlags
    color: "transparent"
    visible: false
    minimumWidth: overlay.minimumSize.width
    minimumHeight: overlay.minimumSize.height

    // Opens where it was left, shows and hides as the state says.
    function follow() {
        if (overlay.shown && !visible) {
            const area = overlay.openingGeometry()
            x = area.x
            y = area.y
            width = area.width
            height = area.height
        }
        visible = overlay.shown
    }
    Component.onCompleted: {
        // A window of its own, not one that follows nolv's main window (minimised with it).
        // Declared inside an item, it was made transient for that item's window; Qt 6.4 does
        // that after the properties are set, so it is undone here.
        transientParent = null
        follow()
    }
    Connections {
        target: window.overlay
        function onShownChanged() {
            window.follow()
        }
    }
    function remember() {
        if (visible)
            overlay.rememberGeometry(Qt.rect(x, y, width, height))
    }
    onXChanged: remember()
    onYChanged: remember()
    onWidthChanged: remember()
    onHeightChanged: remember()

    Shortcut {
        sequence: window.overlay.toggleShortcut
        context: Qt.ApplicationShortcut
        onActivated: window.overlay.toggle()
    }
    Shortcut {
        sequences: ["Ctrl++", "Ctrl+="]
        context: Qt.ApplicationShortcut
        enabled: window.overlay.shown
        onActivated: window.overlay.enlarge()
    }
    Shortcut {
        sequences: ["Ctrl+-"]
        context: Qt.ApplicationShortcut
        enabled: window.overlay.shown
        onActivated: window.overlay.shrink()
    }

    Rectangle {
        id: backdrop
        objectName: "captionBackdrop"
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(0.05, 0.06, 0.08, window.overlay.backgroundOpacity)

        HoverHandler {
            id: hover
        }
        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => {
                if (event.angleDelta.y > 0)
                    window.overlay.enlarge()
                else if (event.angleDelta.y < 0)
                    window.overlay.shrink()
            }
        }
        // Move and resize: the window manager does both, so the window never needs the focus.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: window.overlay.cursorAt(mouseX, mouseY, width, height)
            onPressed: mouse => {
                const edges = window.overlay.resizeEdges(mouse.x, mouse.y, width, height)
                if (edges !== 0)
                    window.startSystemResize(edges)
                else
                    window.startSystemMove()
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 10
            anchors.bottomMargin: 12
            spacing: 6

            RowLayout {
                spacing: 10
                visible: window.overlay.statusText !== "" || window.overlay.noticeText !== ""
                Layout.fillWidth: true

                Rectangle {
                    id: statusChip
                    objectName: "captionStatus"
                    visible: window.overlay.statusText !== ""
                    radius: height / 2
                    color: "#F2B13C"
                    implicitWidth: statusText.implicitWidth + 20
                    implicitHeight: statusText.implicitHeight + 8
                    Layout.alignment: Qt.AlignTop
                    Text {
                        id: statusText
                        anchors.centerIn: parent
                        text: window.overlay.statusText
                        textFormat: Text.PlainText
                        color: "#1B1B1B"
                        font.pixelSize: 15
                        font.bold: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Text {
                    id: notice
                    objectName: "captionNotice"
                    visible: text !== ""
                    text: window.overlay.noticeText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#FFD98A"
                    font.pixelSize: 15
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // The captions, at the bottom; what does not fit leaves at the top.
            Item {
                clip: true
                Layout.fillWidth: true
                Layout.fillHeight: true

                Column {
                    id: captions
                    objectName: "captionLines"
                    width: parent.width
                    anchors.bottom: parent.bottom
                    spacing: 8
                    // A screen reader finds the captions here; each new final line is its new
                    // name, announced as such, while the focus stays where it is.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: window.overlay.lastLine !== "" ? window.overlay.lastLine : window.overlay.hintText
                    Accessible.description: window.overlay.regionName

                    move: Transition {
                        NumberAnimation {
                            properties: "y"
                            duration: 180
                            easing.type: Easing.OutCubic
                        }
                    }

                    Repeater {
                        model: window.overlay.lines
                        delegate: Text {
                            required property string line
                            required property int index
                            objectName: "captionFinal"
                            width: captions.width
                            text: line
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            // The newest line brightest; older ones on their way out.
                            color: index === window.overlay.lines.count - 1 ? "#FFFFFF" : "#D4D8DC"
                            style: Text.Outline
                            styleColor: "#59000000"
                            font.pointSize: window.overlay.fontSize
                        }
                    }
                    Text {
                        objectName: "captionLive"
                        width: captions.width
                        visible: text !== ""
                        text: window.overlay.liveText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#BFD3E6"
                        style: Text.Outline
                        styleColor: "#59000000"
                        font.pointSize: window.overlay.fontSize
                    }
                    Text {
                        objectName: "captionHint"
                        width: captions.width
                        visible: text !== ""
                        text: window.overlay.hintText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#A9B1B9"
                        font.pointSize: Math.max(14, Math.round(window.overlay.fontSize * 0.6))
                        font.italic: true
                    }
                }
            }
        }

        // Shown while the mouse is over the overlay: they need only the mouse.
        Row {
            objectName: "overlayControls"
            visible: hover.hovered
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            spacing: 6

            OverlayButton {
                objectName: "shrinkButton"
                text: "A\u2212"
                accessibleName: window.overlay.shrinkText
                enabled: window.overlay.canShrink
                onClicked: window.overlay.shrink()
            }
            OverlayButton {
                objectName: "enlargeButton"
                text: "A+"
                accessibleName: window.overlay.enlargeText
                enabled: window.overlay.canEnlarge
                onClicked: window.overlay.enlarge()
            }
            OverlayButton {
                objectName: "lightenButton"
                text: "\u25D1\u2212"
                accessibleName: window.overlay.lightenText
                enabled: window.overlay.canLighten
                onClicked: window.overlay.lighten()
            }
            OverlayButton {
                objectName: "darkenButton"
                text: "\u25D1+"
                accessibleName: window.overlay.darkenText
                enabled: window.overlay.canDarken
                onClicked: window.overlay.darken()
            }
            OverlayButton {
                objectName: "closeOverlayButton"
                text: "\u2715"
                accessibleName: window.overlay.closeText
                onClicked: window.overlay.close()
            }
        }
    }
}
