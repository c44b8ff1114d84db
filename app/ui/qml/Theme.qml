pragma Singleton
import QtQuick

// The client's colours, type sizes and shapes in one place.
QtObject {
    // The default font picks Japanese glyph variants for shared ideographs.
    readonly property string fontFamily: "Noto Sans CJK SC"

    readonly property color ink: "#0F172A"
    readonly property color success: "#10B981"
    readonly property color danger: "#EF4444"
    readonly property color accent: "#D97706"
    readonly property color accentDark: "#B45309"
    readonly property color neutral: "#64748B"
    readonly property color slate: "#475569"
    readonly property color faint: "#94A3B8"
    readonly property color hairline: "#E2E8F0"
    readonly property color separator: "#F1F5F9"
    readonly property color lightFill: "#F1F5F9"
    readonly property color pageBackground: "#F8FAFC"
    readonly property color surface: "#FFFFFF"
    readonly property color dangerOutline: "#FECACA"
    readonly property color dangerHover: "#FEF2F2"

    readonly property int headlineSize: 20
    readonly property int largeTitleSize: 16
    readonly property int mediumTitleSize: 14
    readonly property int bodySize: 13
    readonly property int smallSize: 12
    readonly property int labelSize: 13
    readonly property int badgeSize: 11

    readonly property int buttonHeight: 38
    readonly property int controlRadius: 8
    readonly property int cardRadius: 10
    readonly property int pageGap: 14
    readonly property int fadeMs: 150
    readonly property int lookMs: 140

    function tint(base, alpha) {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }
}
