import QtQuick

// A line icon drawn on a 24-unit grid, so no icon font or image has to ship with the client.
Canvas {
    id: icon

    property string name: ""
    property color color: Theme.ink
    property real size: 18
    property real stroke: 2

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function circle(ctx, x, y, r) {
        ctx.beginPath()
        ctx.arc(x, y, r, 0, 2 * Math.PI)
        ctx.stroke()
    }
    function dot(ctx, x, y, r) {
        ctx.beginPath()
        ctx.arc(x, y, r, 0, 2 * Math.PI)
        ctx.fill()
    }
    function line(ctx, points) {
        ctx.beginPath()
        ctx.moveTo(points[0], points[1])
        for (let i = 2; i < points.length; i += 2)
            ctx.lineTo(points[i], points[i + 1])
        ctx.stroke()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.scale(width / 24, height / 24)
        ctx.strokeStyle = icon.color
        ctx.fillStyle = icon.color
        ctx.lineWidth = icon.stroke
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        switch (icon.name) {
        case "power":
            ctx.beginPath()
            ctx.arc(12, 13, 8, -Math.PI / 2 + 0.75, 1.5 * Math.PI - 0.75)
            ctx.stroke()
            line(ctx, [12, 3, 12, 12])
            break
        case "pieChart":
            circle(ctx, 12, 12, 9)
            line(ctx, [12, 3, 12, 12, 20.5, 15])
            break
        case "person":
            circle(ctx, 12, 8, 4)
            ctx.beginPath()
            ctx.moveTo(4, 21)
            ctx.bezierCurveTo(4, 15, 20, 15, 20, 21)
            ctx.stroke()
            break
        case "sliders":
            line(ctx, [3, 6, 21, 6])
            line(ctx, [3, 12, 21, 12])
            line(ctx, [3, 18, 21, 18])
            dot(ctx, 8, 6, 2.6)
            dot(ctx, 16, 12, 2.6)
            dot(ctx, 10, 18, 2.6)
            break
        case "shield":
            ctx.beginPath()
            ctx.moveTo(12, 3)
            ctx.lineTo(20, 6)
            ctx.lineTo(20, 11)
            ctx.bezierCurveTo(20, 16, 16.5, 19.5, 12, 21)
            ctx.bezierCurveTo(7.5, 19.5, 4, 16, 4, 11)
            ctx.lineTo(4, 6)
            ctx.closePath()
            ctx.stroke()
            line(ctx, [8.5, 12, 11, 14.5, 15.5, 9.5])
            break
        case "route":
            circle(ctx, 6, 19, 2)
            circle(ctx, 18, 5, 2)
            ctx.beginPath()
            ctx.moveTo(6, 17)
            ctx.bezierCurveTo(6, 9, 18, 15, 18, 7)
            ctx.stroke()
            break
        case "chevronUpDown":
            line(ctx, [8, 9, 12, 5, 16, 9])
            line(ctx, [8, 15, 12, 19, 16, 15])
            break
        case "check":
            line(ctx, [5, 12.5, 10, 17, 19, 7])
            break
        case "refresh":
            ctx.beginPath()
            ctx.arc(12, 12, 7.5, -Math.PI / 3, 1.6 * Math.PI)
            ctx.stroke()
            line(ctx, [15.5, 3, 16, 6.5, 12.5, 7.5])
            break
        case "stop":
            ctx.beginPath()
            ctx.rect(6.5, 6.5, 11, 11)
            ctx.stroke()
            break
        case "mail":
            ctx.beginPath()
            ctx.rect(3, 5.5, 18, 13)
            ctx.stroke()
            line(ctx, [3.5, 6.5, 12, 13, 20.5, 6.5])
            break
        case "lock":
            ctx.beginPath()
            ctx.rect(5, 11, 14, 10)
            ctx.stroke()
            ctx.beginPath()
            ctx.moveTo(8, 11)
            ctx.lineTo(8, 7.5)
            ctx.arc(12, 7.5, 4, Math.PI, 2 * Math.PI)
            ctx.lineTo(16, 11)
            ctx.stroke()
            break
        case "eye":
        case "eyeOff":
            ctx.beginPath()
            ctx.moveTo(2, 12)
            ctx.quadraticCurveTo(12, 2, 22, 12)
            ctx.quadraticCurveTo(12, 22, 2, 12)
            ctx.closePath()
            ctx.stroke()
            circle(ctx, 12, 12, 3)
            if (icon.name === "eyeOff")
                line(ctx, [4, 4, 20, 20])
            break
        case "external":
            line(ctx, [18, 13.5, 18, 19, 5, 19, 5, 6, 10.5, 6])
            line(ctx, [14, 4, 20, 4, 20, 10])
            line(ctx, [20, 4, 11, 13])
            break
        case "info":
            circle(ctx, 12, 12, 9)
            line(ctx, [12, 11, 12, 16.5])
            dot(ctx, 12, 7.7, 1.2)
            break
        case "warning":
            circle(ctx, 12, 12, 9)
            line(ctx, [12, 7, 12, 12.8])
            dot(ctx, 12, 16.3, 1.2)
            break
        case "error":
            circle(ctx, 12, 12, 9)
            line(ctx, [9, 9, 15, 15])
            line(ctx, [15, 9, 9, 15])
            break
        case "update":
            line(ctx, [12, 3.5, 12, 14])
            line(ctx, [8, 10, 12, 14, 16, 10])
            line(ctx, [4.5, 15, 4.5, 19.5, 19.5, 19.5, 19.5, 15])
            break
        case "dot":
            dot(ctx, 12, 12, 12)
            break
        }
    }
}
