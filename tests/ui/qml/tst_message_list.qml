import QtQuick
import QtTest
import Kuvo
import KuvoTest

Item {
    id: root
    width: 700
    height: 500

    UiHarness {
        id: harness
    }

    // The bars of the settings page as the view gives them.
    Component {
        id: liveComponent
        MessageList {
            width: root.width
            messages: harness.ui.settings.messages
            actions: harness.actions
        }
    }

    Component {
        id: listComponent
        MessageList {
            width: root.width
            actions: harness.actions
        }
    }

    TestCase {
        name: "MessageList"
        when: windowShown

        function init() {
            harness.scenario("signedIn")
            harness.actions.clear()
        }

        function bar(key, text) {
            return { key: key, text: text, tone: "info", toneColor: "#475569", action: "none",
                     actionText: "", actionEnabled: false, actionPath: "" }
        }

        function delegates(list) {
            const repeater = findChild(list, "messageRepeater")
            const items = []
            for (let i = 0; i < repeater.count; ++i)
                items.push(repeater.itemAt(i))
            return items
        }

        function test_focusedButtonSurvivesARefresh() {
            harness.scenario("cleanupFailed")
            const list = createTemporaryObject(liveComponent, root)
            const message = findChild(list, "message:retrySessionCleanup")
            const button = findChild(message, "messageAction")
            compare(button.text, "重试清理")
            button.forceActiveFocus()
            verify(button.activeFocus)

            harness.scenario("cleanupRetrying")
            compare(findChild(list, "message:retrySessionCleanup"), message)
            compare(button.text, "正在清理…")
            verify(!button.enabled)
            verify(!button.activeFocus)

            // Enabled again, the same button takes the focus back.
            harness.scenario("cleanupFailed")
            compare(findChild(list, "message:retrySessionCleanup"), message)
            compare(button.text, "重试清理")
            verify(button.enabled)
            verify(button.activeFocus)
            keyClick(Qt.Key_Space)
            compare(harness.actions.calls, ["retryCleanup"])
        }

        function test_barsKeepTheirDelegates_data() {
            return [
                { tag: "a text changes", after: [["a", "一"], ["b", "二（新）"]],
                  same: [0, 1] },
                { tag: "a bar comes first", after: [["c", "三"], ["a", "一"], ["b", "二"]],
                  same: [-1, 0, 1] },
                { tag: "a bar goes", after: [["b", "二"]], same: [1] },
                { tag: "bars swap", after: [["b", "二"], ["a", "一"]], same: [1, 0] },
                { tag: "all new", after: [["c", "三"]], same: [-1] },
            ]
        }

        // `same[i]` names the bar before the refresh whose delegate shows bar i after it, -1 for
        // a new one.
        function test_barsKeepTheirDelegates(data) {
            const list = createTemporaryObject(listComponent, root,
                                               { messages: [bar("a", "一"), bar("b", "二")] })
            const before = delegates(list)
            compare(before.length, 2)

            list.messages = data.after.map(entry => bar(entry[0], entry[1]))

            const after = delegates(list)
            compare(after.length, data.after.length)
            for (let i = 0; i < after.length; ++i) {
                compare(after[i].message, data.after[i][1])
                if (data.same[i] >= 0)
                    verify(after[i] === before[data.same[i]], "bar " + i + " was rebuilt")
                else
                    verify(before.indexOf(after[i]) < 0, "bar " + i + " reused another's delegate")
            }
        }

        function test_downloadButtonOpensThePageTheViewNames() {
            const release = bar("openDownloadPage", "发现新版本 v1.3.0")
            release.action = "openDownloadPage"
            release.actionText = "前往官网下载"
            release.actionEnabled = true
            release.actionPath = "/download/linux"
            const list = createTemporaryObject(listComponent, root, { messages: [release] })
            mouseClick(findChild(findChild(list, "message:openDownloadPage"), "messageAction"))
            compare(harness.actions.calls, ["openWebsite(/download/linux)"])
        }
    }
}
