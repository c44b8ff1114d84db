import QtQuick
import QtTest
import Kuvo
import KuvoTest

// Texts the user or the service chooses, far longer than their places: they are cut or wrapped
// inside their cards at every window width, and a cut one is still there whole for the mouse and
// for assistive technology.
Item {
    id: root
    width: 1100
    height: 760

    readonly property string email:
        "mailbox.of.a.customer.with.a.rather.long.name-2025@accounts.subsidiary.example.tst"
    readonly property string line:
        "香港 01 · 高速 · IPLC 专线 · 多路负载均衡 · 原生 IP · 流媒体解锁 · 游戏加速"
    readonly property string planName:
        "专线加速 · 年度家庭共享旗舰套餐（含多设备同时在线、优先客服与专属线路）"
    readonly property string status: "suspended_pending_manual_review_by_the_billing_department"
    readonly property string userId: "u-1001-4f6c2a9e-7b1d-4c3e-9a8f-2d5e6b7c8d9e-0a1b2c3d4e5f"

    UiHarness {
        id: harness
    }

    Component {
        id: shellComponent
        AppShell {
            height: root.height
            ui: harness.ui
            actions: harness.actions
            prompt: harness.prompt
        }
    }

    TestCase {
        name: "LongTexts"
        when: windowShown

        readonly property var pages: [
            { index: 0, name: "connectionPage" },
            { index: 1, name: "planPage" },
            { index: 2, name: "accountPage" },
        ]

        function showPage(windowWidth, index, name) {
            harness.scenario("longTexts")
            const shell = createTemporaryObject(shellComponent, root, { width: windowWidth })
            shell.selectedIndex = index
            let page = null
            tryVerify(() => (page = findChild(shell, name)) !== null && page.opacity === 1,
                      5000, name + " shown")
            // Wrapped texts change their height once their width is known; wait until every
            // layout has taken that in.
            tryVerify(() => visibleItems(page, []).every(item => !isPolishScheduled(item)), 5000,
                      name + " laid out")
            return page
        }

        function childrenOf(item) {
            const list = []
            for (let i = 0; item.children && i < item.children.length; ++i)
                list.push(item.children[i])
            return list
        }

        function visibleItems(item, into) {
            for (const child of childrenOf(item)) {
                if (!child.visible)
                    continue
                into.push(child)
                visibleItems(child, into)
            }
            return into
        }

        function cardBodies(item, into) {
            for (const child of childrenOf(item)) {
                if (child.objectName === "cardBody")
                    into.push(child)
                else
                    cardBodies(child, into)
            }
            return into
        }

        function describe(item) {
            return (item.objectName !== "" ? item.objectName : String(item))
                    + (item.text !== undefined ? " \"" + item.text + "\"" : "")
        }

        function test_cardsHoldTheirTexts_data() {
            const rows = []
            for (const width of [700, 460]) {
                for (const page of pages)
                    rows.push({ tag: page.name + " " + width, width: width, index: page.index,
                                name: page.name })
            }
            return rows
        }

        function test_cardsHoldTheirTexts(data) {
            const page = showPage(data.width, data.index, data.name)
            const bodies = cardBodies(page, [])
            verify(bodies.length > 0)
            for (const body of bodies) {
                const card = body.parent
                for (const item of visibleItems(body, [])) {
                    const box = item.mapToItem(card, 0, 0, item.width, item.height)
                    verify(box.x >= -0.5 && box.y >= -0.5 && box.x + box.width <= card.width + 0.5
                           && box.y + box.height <= card.height + 0.5,
                           describe(item) + " at " + JSON.stringify(box) + " outside its card of "
                           + card.width + " × " + card.height)
                    // A text must also draw within its own box (an ellipsis may round up a little).
                    if (item.text !== undefined && item.contentWidth !== undefined)
                        verify(item.contentWidth <= item.width + 1,
                               describe(item) + " draws " + item.contentWidth + " px in "
                               + item.width)
                }
            }
        }

        function test_cutTextsStayWhole_data() {
            const rows = []
            for (const width of [700, 460]) {
                rows.push({ tag: "e-mail " + width, width: width, index: 2, page: "accountPage",
                            path: ["accountEmail"], text: root.email })
                rows.push({ tag: "plan name " + width, width: width, index: 1, page: "planPage",
                            path: ["planName"], text: root.planName })
                rows.push({ tag: "status " + width, width: width, index: 1, page: "planPage",
                            path: ["planStatus", "fullText"], text: root.status })
            }
            return rows
        }

        function test_cutTextsStayWhole(data) {
            const page = showPage(data.width, data.index, data.page)
            let label = page
            for (const name of data.path)
                label = findChild(label, name)
            // The path may end at the tool tip; the text is its parent then.
            if (label.objectName === "fullText")
                label = label.parent
            compare(label.text, data.text)
            verify(label.truncated)
            compare(label.Accessible.name, data.text)

            const tip = findChild(label, "fullText")
            compare(tip.text, data.text)
            verify(!tip.visible)
            mouseMove(label, 4, label.height / 2)
            tryCompare(tip, "visible", true)
            mouseMove(page, 1, 1)
            tryCompare(tip, "visible", false)
        }

        function test_wrappedTextsShowEverything_data() {
            return [
                { tag: "700", width: 700, lineWraps: false },
                { tag: "460", width: 460, lineWraps: true },
            ]
        }

        function test_wrappedTextsShowEverything(data) {
            const connection = showPage(data.width, 0, "connectionPage")
            const statusLine = findChild(connection, "statusLine")
            compare(statusLine.text, "当前专线：" + root.line)
            verify(!statusLine.truncated)
            compare(statusLine.lineCount > 1, data.lineWraps)

            const account = showPage(data.width, 2, "accountPage")
            const idValue = findChild(findChild(account, "detail:账号 ID"), "detailValue")
            compare(idValue.text, root.userId)
            verify(idValue.lineCount > 1)
            compare(idValue.Accessible.name, "账号 ID " + root.userId)
        }
    }
}
