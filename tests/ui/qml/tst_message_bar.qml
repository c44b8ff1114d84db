import QtQuick
import QtTest
import Kuvo

Item {
    id: root
    width: 640
    height: 300

    Component {
        id: barComponent
        KuvoMessage {
            width: 560
            toneColor: "#d97706"
            tone: "warning"
        }
    }

    TestCase {
        name: "MessageBar"
        when: windowShown

        function showBar(properties) {
            const bar = createTemporaryObject(barComponent, root, properties)
            verify(bar)
            waitForRendering(bar)
            return bar
        }

        function test_iconSitsOnTheFirstLineOfText_data() {
            const several = "本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。请重试清理；清理成功前不要将设备"
                + "交给他人。本机保存的登录凭据尚未删除，重新启动仍可能恢复旧会话。"
            return [
                { tag: "one line", message: "无法保存登录状态。", actionText: "" },
                { tag: "one line and a button", message: "无法保存登录状态。", actionText: "重试清理" },
                { tag: "lines and a button", message: several, actionText: "重试清理" },
            ]
        }

        function test_iconSitsOnTheFirstLineOfText(data) {
            const bar = showBar({ message: data.message, actionText: data.actionText })
            const text = findChild(bar, "messageText")
            const icon = findChild(bar, "messageIcon")
            const line = text.positionToRectangle(0)
            const lineCentre = text.mapToItem(bar, 0, line.y + line.height / 2).y
            const iconCentre = icon.mapToItem(bar, 0, icon.height / 2).y
            verify(Math.abs(lineCentre - iconCentre) <= 1,
                   "icon centre " + iconCentre + ", first line centre " + lineCentre)
        }

        // The stripe is the left 3 px of the card's rounded outline: tone-coloured inside it,
        // and nowhere along the top or bottom border beyond it.
        function test_stripeIsACleanBandOfTheCard() {
            const bar = showBar({ message: "无法保存登录状态。", actionText: "重试清理" })
            const image = grabImage(bar)
            // The card, its border and the page are greys; the amber tone is far from grey, and
            // so is any pixel it was blended into.
            function isTone(x, y) {
                const pixel = image.pixel(x, y)
                return pixel.r - pixel.b > 0.1
            }
            const middle = Math.floor(bar.height / 2)
            verify(isTone(0, middle) && isTone(2, middle), "no stripe at the left edge")
            verify(!isTone(3, middle), "the stripe is wider than 3 px")
            for (let x = 3; x < 24; ++x) {
                for (const y of [0, 1, bar.height - 2, bar.height - 1])
                    verify(!isTone(x, y), "stripe colour at " + x + "," + y)
            }
        }
    }
}
