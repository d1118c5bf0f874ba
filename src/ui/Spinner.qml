import QtQuick

// A small indeterminate progress ring drawn with a stroke of the given width.
Item {
    id: root
    property color color: "black"
    property real strokeWidth: 2

    implicitWidth: 18
    implicitHeight: 18

    Canvas {
        id: ring
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = root.color;
            ctx.lineWidth = root.strokeWidth;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, Math.min(width, height) / 2 - root.strokeWidth / 2, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible
        }
    }
    onColorChanged: ring.requestPaint()
}
