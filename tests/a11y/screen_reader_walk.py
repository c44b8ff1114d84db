#!/usr/bin/python3
"""The client as a screen reader meets it.

Runs kuvo_zeph under Xvfb against the local service and the fake core, with the desktop's
accessibility bus (AT-SPI) in a D-Bus session of its own, and reads what assistive technology
receives: in each state of the table below, every control has a name and a role, the enabled,
focusable, selected and checked states agree with what the page shows, decoration and hidden
parts take no focus, and the connection status and the update check's result are announced
without the user moving focus. The client is driven as a screen-reader user would: by keyboard
and by the controls' own accessible actions.

Usage: screen_reader_walk.py --build-dir BUILD [--dump]
Needs the Debian packages xvfb, dbus, at-spi2-core, python3-gi and gir1.2-atspi-2.0, and the
system's own python3 (the bindings are Debian's).
"""

import argparse
import ctypes
import json
import os
import select
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request
import warnings

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError):  # the check before the session names the packages
    Atspi = GLib = None

# libatspi marks its interface getters deprecated in favour of casts PyGObject does not offer.
warnings.filterwarnings("ignore", category=DeprecationWarning)

PACKAGES = "xvfb dbus at-spi2-core python3-gi gir1.2-atspi-2.0"
BUS_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
SESSION_MARK = "KUVO_A11Y_SESSION"

# Generous: the sanitizer build starts and draws several times slower.
STEP_LIMIT = 30.0
# An announcement goes out with the change it announces; this only covers a slow bus.
ANNOUNCE_LIMIT = 8.0
# Roles through which a user acts; each needs a name.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box",
                 "list item", "menu item", "page tab", "text", "password text", "entry", "link",
                 "slider", "spin button", "scroll bar"}
# Roles that say nothing about what an object is.
EMPTY_ROLES = {"unknown", "filler", "panel", "invalid", "redundant object"}
# Where a changing status may be read from, whatever form the page gives it.
TEXT_ROLES = {"label", "static", "notification", "status bar", "alert"}


def fail_setup(message):
    print(f"SETUP FAILED: {message}", flush=True)
    sys.exit(1)


# ---------------------------------------------------------------------------------------------
# Outside the session: a display, then this script again inside dbus-run-session.

def outer(args):
    missing = [tool for tool in ("Xvfb", "dbus-run-session") if shutil.which(tool) is None]
    if not any(os.access(path, os.X_OK) for path in BUS_LAUNCHERS):
        missing.append("at-spi-bus-launcher")
    if Atspi is None:
        missing.append(f"the Atspi bindings for {sys.executable}")
    if missing:
        fail_setup(f"missing {', '.join(missing)} (Debian packages: {PACKAGES})")

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
         "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_end)
    # Xvfb writes the number, then the newline; it ends if the pipe closes in between.
    announced = b""
    while not announced.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], STEP_LIMIT)
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        announced += chunk
    display = announced.decode().strip()
    os.close(read_end)
    if not display:
        xvfb.kill()
        fail_setup("Xvfb did not start")
    runtime = tempfile.mkdtemp(prefix="kuvo-a11y-")
    env = dict(os.environ, DISPLAY=f":{display}", XDG_RUNTIME_DIR=runtime)
    env[SESSION_MARK] = "1"
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    try:
        return subprocess.run(["dbus-run-session", "--", sys.executable, __file__, *sys.argv[1:]],
                              env=env, check=False).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(runtime, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Inside the session.


class Unreachable(Exception):
    """A state the walk could not reach; the rest of the table depends on it."""


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, predicate, limit=STEP_LIMIT):
    deadline = time.monotonic() + limit
    while True:
        pump()
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Unreachable(f"{what} (waited {limit:.0f} s)")
        time.sleep(0.05)


class Node:
    """One object of the tree as read at one moment."""

    def __init__(self, obj, parent):
        self.obj = obj
        self.parent = parent
        self.role = obj.get_role_name() or ""
        self.name = obj.get_name() or ""
        self.description = obj.get_description() or ""
        states = obj.get_state_set()
        self.states = {Atspi.StateType(s).value_nick for s in states.get_states()}
        try:
            extents = obj.get_extents(Atspi.CoordType.SCREEN)
            self.size = (extents.width, extents.height)
        except GLib.Error:
            self.size = (0, 0)

    def has(self, state):
        return state in self.states

    @property
    def spoken_name(self):
        # Qt's AT-SPI bridge never gives a password field a name; its description is read.
        return self.description if self.role == "password text" else self.name

    @property
    def enabled(self):
        return self.has("enabled") and self.has("sensitive")

    @property
    def showing(self):
        return self.has("showing")

    def label(self):
        path, node = [], self
        while node is not None and node.role not in ("frame", "application"):
            path.append(f"{node.role} {node.name!r}" if node.name else node.role)
            node = node.parent
        return " < ".join(path[:3])

    def actions(self):
        action = self.obj.get_action_iface()
        if action is None:
            return []
        return [action.get_action_name(i) for i in range(action.get_n_actions())]

    def act(self, name):
        action = self.obj.get_action_iface()
        for i in range(action.get_n_actions() if action else 0):
            if action.get_action_name(i).lower() == name.lower():
                return action.do_action(i)
        raise Unreachable(f"{self.label()} offers no {name} action ({self.actions()})")


class Tree:
    def __init__(self, app):
        app.clear_cache()
        self.nodes = []
        self._walk(app, None)

    def _walk(self, obj, parent):
        node = Node(obj, parent)
        self.nodes.append(node)
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            if child is not None:
                self._walk(child, node)

    def find(self, role=None, name=None, showing=True, roles=None):
        for node in self.nodes:
            if showing and not node.showing:
                continue
            if role is not None and node.role not in ((role,) if isinstance(role, str) else role):
                continue
            if roles is not None and node.role not in roles:
                continue
            if name is not None and node.name != name:
                continue
            return node
        return None

    def all(self, role):
        return [node for node in self.nodes if node.showing and node.role == role]

    def focused(self):
        """The focused object: the focus scopes around it say they are focused too, and come
        before it in the walk."""
        chain = [n for n in self.nodes if n.has("focused") and n.role != "frame"]
        return chain[-1] if chain else None

    def dump(self):
        for node in self.nodes:
            depth, up = 0, node.parent
            while up is not None:
                depth, up = depth + 1, up.parent
            flags = " ".join(sorted(node.states & {"enabled", "sensitive", "focusable", "focused",
                                                   "showing", "selected", "checked"}))
            extra = f" desc={node.description!r}" if node.description else ""
            print(f"    {'  ' * depth}[{node.role}] {node.name!r} {flags}{extra}")


class Events:
    """Everything the bus carried from the client since the walk began."""

    TYPES = ("object:state-changed", "object:property-change:accessible-name",
             "object:announcement")

    def __init__(self):
        self.seen = []
        self.listener = Atspi.EventListener.new(self._record)
        for kind in self.TYPES:
            self.listener.register(kind)

    def _record(self, event):
        try:
            role = event.source.get_role_name()
            name = event.source.get_name()
        except GLib.Error:
            role, name = "", ""
        data = event.any_data if isinstance(event.any_data, str) else ""
        self.seen.append((event.type, event.detail1, role, name or "", data))

    def mark(self):
        pump()
        return len(self.seen)

    def announced(self, since, text):
        """How often the text was announced: what a screen reader presents without focus, an
        announcement or a notification shown."""
        return sum(1 for kind, detail, role, name, data in self.seen[since:]
                   if (kind == "object:announcement" and text in data)
                   or (kind == "object:state-changed:showing" and detail == 1
                       and role == "notification" and text in name))

    def carried(self, since, text):
        """Every event after the mark that mentions the text, for a failure's explanation."""
        return [f"{kind}({detail}) on {role} {name!r}" for kind, detail, role, name, data
                in self.seen[since:] if text in name or text in data][:6]


class X11:
    """The few X calls the walk needs: input focus for the keys, and a narrower window."""

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_ulong]
        self.lib.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint,
                                           ctypes.c_uint]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # An X error (a window not yet mapped) must not end the walk.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.handler = handler_type(lambda display, error: 0)
        self.lib.XSetErrorHandler(self.handler)
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            fail_setup("cannot open the X display")

    def focus(self, window):
        self.lib.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        self.lib.XSync(self.display, 0)

    def resize(self, window, width, height):
        self.lib.XResizeWindow(self.display, window, width, height)
        self.lib.XSync(self.display, 0)


KEYS = {"space": 0x20, "Return": 0xff0d, "Escape": 0xff1b}


def key(name):
    Atspi.generate_keyboard_event(KEYS[name], None, Atspi.KeySynthType.PRESSRELEASE
                                  | Atspi.KeySynthType.SYM)


def type_text(text):
    Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)


# ---------------------------------------------------------------------------------------------
# The local service, the client and the walk.

class Service:
    def __init__(self, build, work):
        binary = os.path.join(build, "tools", "service-sim", "service-sim")
        self.log = open(os.path.join(work, "service.log"), "w")
        self.process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=self.log,
                                        text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], STEP_LIMIT)
        line = self.process.stdout.readline() if ready else ""
        fields = line.split()
        if len(fields) < 4:
            fail_setup("the local service did not start")
        self.base, self.email, self.password = fields[0], fields[1], fields[2]
        self.environment = dict(field.split("=", 1) for field in fields[3:])
        self.tls = ssl.create_default_context(cafile=self.environment["KUVO_TEST_CA"])

    def control(self, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.tls, timeout=STEP_LIMIT) as reply:
            reply.read()

    def served(self, path):
        request = urllib.request.Request(self.base + "/_sim/requests")
        with urllib.request.urlopen(request, context=self.tls, timeout=STEP_LIMIT) as reply:
            log = json.loads(reply.read())
        return any(r["path"] == path and r["status"] == 200 for r in log["requests"])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


class Client:
    def __init__(self, build, work, service):
        self.output_path = os.path.join(work, "client.log")
        self.output = open(self.output_path, "w")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, **service.environment)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   KUVO_ASSUME_ELEVATED="1", KUVO_DEV_REPORT="1", QT_QPA_PLATFORM="xcb",
                   QT_QUICK_BACKEND="software", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.process = subprocess.Popen([os.path.join(build, "kuvo_zeph")], env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)

    def window(self):
        with open(self.output_path) as log:
            for line in log:
                if line.startswith("kuvo-dev: window visible "):
                    return int(line.split()[-1])
        return None

    def tail(self, lines=40):
        with open(self.output_path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])

    def stop(self):
        """Ends the client as the desktop would; its exit code (None if it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=STEP_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            code = None
        self.output.close()
        return code


class Walk:
    def __init__(self, build, dump):
        self.build = build
        self.dump = dump
        self.failures = 0
        self.checks = 0
        self.work = tempfile.mkdtemp(prefix="kuvo-a11y-walk-")
        self.service = None
        self.client = None
        self.line = None

    def start(self):
        Atspi.get_desktop(0)
        # Listening before the client starts: Qt sends only the events someone listens for.
        self.events = Events()
        self.service = Service(self.build, self.work)
        # The automatic release check finds nothing; the prompt comes when the walk asks.
        self.service.control("/_sim/manifest", {"enabled": False})
        self.client = Client(self.build, self.work, self.service)
        self.x11 = X11()
        self.app = wait_for("the client on the accessibility bus", self._find_app)
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.window = wait_for("the client's window", self.client.window)

    def close(self):
        if self.client is not None and self.client.process.poll() is None:
            self.client.process.kill()
            self.client.process.wait()
        if self.service is not None and self.service.process.poll() is None:
            self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def _find_app(self):
        if self.client.process.poll() is not None:
            raise Unreachable(f"the client ended with {self.client.process.returncode}")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.client.process.pid:
                return app
        return None

    def tree(self):
        """A snapshot read in one go; one that an object left during the reading is read again."""
        for _ in range(20):
            pump()
            try:
                return Tree(self.app)
            except GLib.Error:
                time.sleep(0.05)
        return Tree(self.app)

    def await_node(self, what, limit=STEP_LIMIT, **query):
        return wait_for(what, lambda: self.tree().find(**query), limit)

    def field_text(self, name):
        node = self.tree().find(role=FIELD, name=name)
        text = node.obj.get_text_iface() if node is not None else None
        return text.get_text(0, text.get_character_count()) if text is not None else None

    def status(self, tree):
        """The connection status word, whatever role the page gives it."""
        for word in ("正在准备", "尚未连接", "正在连接", "已连接", "正在断开", "断开尚未确认",
                     "连接失败"):
            if tree.find(name=word, roles=TEXT_ROLES):
                return word
        return None

    def await_status(self, word, limit=STEP_LIMIT):
        wait_for(f"the status {word}", lambda: self.status(self.tree()) == word, limit)

    # --- checks -------------------------------------------------------------------------

    def check(self, state, what, ok, detail=""):
        self.checks += 1
        if ok:
            print(f"  PASS {state}: {what}", flush=True)
            return
        self.failures += 1
        print(f"  FAIL {state}: {what}" + (f" -- {detail}" if detail else ""), flush=True)

    def expect(self, state, tree, role, name, **wanted):
        """A control in the tree, showing, with the states the page gives it."""
        node = tree.find(role=role, name=name)
        what = f"{role if isinstance(role, str) else role[0]} {name!r}"
        if node is None:
            self.check(state, f"{what} is shown", False, "not in the tree or not showing")
            return None
        self.expect_states(state, node, what, **wanted)
        return node

    def expect_states(self, state, node, what, **wanted):
        for key_, value in wanted.items():
            if key_ == "enabled":
                got = node.enabled
            elif key_ == "description":
                got = node.description
            else:
                got = node.has(key_)
            self.check(state, f"{what} {key_}={value}", got == value,
                       f"the tree says {got}" + (f" ({sorted(node.states)})"
                                                 if key_ != "description" else ""))

    def tree_rules(self, state, tree):
        """What holds in every state: names, roles, no focus on decoration, hidden is hidden."""
        nameless = [n.label() for n in tree.nodes if n.role in CONTROL_ROLES and not n.spoken_name]
        self.check(state, "every control has a name", not nameless, "; ".join(nameless[:5]))

        focusable = [n for n in tree.nodes if n.has("focusable")]
        decoration = [n for n in focusable if n.role == "label" and n.name in ("", "kuvo", "k")]
        self.check(state, "no decoration takes focus (the logo, empty labels)", not decoration,
                   "; ".join(n.label() for n in decoration[:5]))
        unnamed = [n.label() for n in focusable if n not in decoration
                   and (not n.spoken_name or n.role in EMPTY_ROLES)]
        self.check(state, "everything else that takes focus has a name and a role", not unnamed,
                   "; ".join(unnamed[:5]))

        exposed = [n.label() for n in tree.nodes
                   if n.showing and n.role not in ("application", "frame")
                   and ((n.parent is not None and not n.parent.showing)
                        or n.size[0] <= 0 or n.size[1] <= 0)]
        self.check(state, "nothing hidden is exposed as showing", not exposed,
                   "; ".join(exposed[:5]))

    def announcement(self, state, since, text):
        wait_for_quietly(lambda: self.events.announced(since, text), ANNOUNCE_LIMIT)
        pump()
        self.check(state, f"{text!r} is announced once, without moving focus",
                   self.events.announced(since, text) == 1,
                   "the bus carried: " + ("; ".join(self.events.carried(since, text))
                                          or "nothing about it"))

    # --- driving ------------------------------------------------------------------------

    def focus(self, role, name):
        node = self.await_node(f"{name or role!r}", role=role, name=name)
        self.x11.focus(self.window)
        node.act("SetFocus")
        wait_for(f"keyboard focus on {name or role!r}",
                 lambda: (self.tree().find(role=role, name=name) or node).has("focused"))

    def press_by_key(self, role, name, key_name="space"):
        """Keyboard focus on the control, then the key, as a screen-reader user presses it."""
        self.focus(role, name)
        key(key_name)

    def press_by_action(self, state, role, name, reached):
        """The control's own Press action, as a screen reader or voice control invokes it.
        Goes on by keyboard when the action does nothing, so the rest of the walk still runs."""
        node = self.await_node(f"{name!r}", role=role, name=name)
        node.act("Press")
        worked = wait_for_quietly(reached, 10)
        self.check(state, f"the Press action of {name!r} works", worked)
        if not worked:
            self.press_by_key(role, name)

    def open_page(self, state, label, marker_role, marker_name):
        self.press_by_action(state, "push button", label,
                             lambda: self.tree().find(role=marker_role, name=marker_name))
        self.await_node(f"the page with {marker_name!r}", role=marker_role, name=marker_name)

    def run(self):
        started = time.monotonic()
        for state, step in STATES:
            began = time.monotonic()
            print(f"{state}:", flush=True)
            try:
                tree = step(self, state)
            except (Unreachable, GLib.Error) as error:
                self.failures += 1
                print(f"  FAIL {state}: not reached -- {error}", flush=True)
                shown = [f"{n.role} {n.name!r}" for n in self.tree().nodes
                         if n.showing and (n.role in CONTROL_ROLES or n.role in TEXT_ROLES)]
                print("  showing: " + "; ".join(shown[:40]), flush=True)
                print("  client output:\n" + self.client.tail(), flush=True)
                break
            if self.dump:
                tree.dump()
            self.tree_rules(state, tree)
            print(f"  ({time.monotonic() - began:.1f} s)", flush=True)
        code = self.client.stop()
        self.check("end", "the client exits cleanly when the desktop ends it", code == 0,
                   f"exit code {code}\n{self.client.tail()}")
        print(f"{self.checks - self.failures} of {self.checks} checks passed in "
              f"{time.monotonic() - started:.0f} s", flush=True)
        return 1 if self.failures else 0


def wait_for_quietly(predicate, limit=STEP_LIMIT):
    try:
        return wait_for("", predicate, limit)
    except Unreachable:
        return False


# ---------------------------------------------------------------------------------------------
# The states, in the order the walk reaches them. Each step drives the client from the state
# before, checks what the page means, and returns the tree the general rules then read.

NAV = ("连接", "套餐", "账号", "设置")
FIELD = ("text", "password text", "entry")
PLACEHOLDERS = ("暂无可用线路", "正在加载线路…", "请选择线路")


def nav_selected(walk, state, tree, chosen):
    for label in NAV:
        walk.expect(state, tree, "push button", label, selected=label == chosen, enabled=True)


def signed_out(walk, state):
    walk.await_status("尚未连接")
    walk.await_node("the main button", role="push button", name="连接专线")
    tree = walk.tree()
    nav_selected(walk, state, tree, "连接")
    walk.expect(state, tree, "push button", "选择线路", enabled=False, focusable=False,
                description="暂无可用线路")
    walk.expect(state, tree, "push button", "连接专线", enabled=False, focusable=False)
    walk.expect(state, tree, "push button", "前往登录", enabled=True, focusable=True)
    return tree


def login_form(walk, state):
    walk.open_page(state, "账号", "push button", "登录")
    tree = walk.tree()
    nav_selected(walk, state, tree, "账号")
    walk.expect(state, tree, FIELD, "输入注册邮箱", enabled=True, focusable=True)
    password = tree.find(role="password text")
    walk.check(state, "the password field is read as 输入登录密码",
               password is not None and password.spoken_name == "输入登录密码",
               f"it says {password.spoken_name!r}" if password else "no password field")
    if password is not None:
        walk.expect_states(state, password, "the password field", enabled=True, focusable=True)
    walk.expect(state, tree, "push button", "显示密码", enabled=True)
    walk.expect(state, tree, "check box", "记住登录", checked=True, enabled=True, focusable=True)
    walk.expect(state, tree, "push button", "登录", enabled=True)

    # Cleared by keyboard: no secret store is needed, and the new state must reach the tree.
    since = walk.events.mark()
    walk.press_by_key("check box", "记住登录")
    wait_for_quietly(lambda: not walk.tree().find(role="check box", name="记住登录")
                     .has("checked"), 10)
    walk.expect(state, walk.tree(), "check box", "记住登录", checked=False)
    walk.check(state, "clearing 记住登录 reaches the bus",
               any(kind == "object:state-changed:checked" and name == "记住登录"
                   for kind, _, _, name, _ in walk.events.seen[since:]))
    return tree


def quiet_navigation(walk, state, since, region):
    """Opening a page announces nothing: what was there before is no news. Read once the
    page has come in, which lets its live region (named here) into the tree."""
    wait_for_quietly(lambda: walk.tree().find(role="notification", name=region), 3)
    spoken = [name or data for kind, detail, role, name, data in walk.events.seen[since:]
              if kind == "object:announcement"
              or (kind == "object:state-changed:showing" and detail == 1
                  and role == "notification")]
    walk.check(state, "opening the page announces nothing", not spoken, f"announced: {spoken}")


def signed_in(walk, state):
    walk.focus(FIELD, "输入注册邮箱")
    type_text(walk.service.email)
    wait_for("the e-mail typed", lambda: walk.field_text("输入注册邮箱") == walk.service.email)
    # Found by its role too: the typing must not depend on the name checked above.
    walk.focus("password text", None)
    type_text(walk.service.password)
    key("Return")
    walk.await_node("the account view", role="push button", name="退出登录")
    since = walk.events.mark()
    walk.open_page(state, "连接", "push button", "连接专线")
    selector = wait_for("the lines", lambda: (lambda n: n if n and n.description
                                              and n.description not in PLACEHOLDERS else None)(
        walk.tree().find(role="push button", name="选择线路")))
    walk.line = selector.description
    quiet_navigation(walk, state, since, "尚未连接")
    tree = walk.tree()
    nav_selected(walk, state, tree, "连接")
    walk.expect(state, tree, "push button", "选择线路", enabled=True, focusable=True,
                description=walk.line)
    walk.expect(state, tree, "push button", "连接专线", enabled=True, focusable=True)
    walk.expect(state, tree, "push button", "刷新线路", enabled=True)
    return tree


def line_menu(walk, state):
    walk.press_by_key("push button", "选择线路")
    walk.await_node("the line menu", role="list item")
    tree = walk.tree()
    entries = tree.all(role="list item")
    walk.check(state, "every line has a name", all(e.name for e in entries))
    chosen = [e.name for e in entries if e.has("selected")]
    walk.check(state, "the chosen line, and only it, is selected",
               len(chosen) == 1 and chosen[0].startswith(walk.line), f"selected: {chosen}")
    key("Escape")
    closed = wait_for_quietly(lambda: walk.tree().find(role="list item") is None, 10)
    walk.check(state, "Escape closes the menu", closed)
    focused = wait_for_quietly(lambda: (lambda n: n if n and n.name == "选择线路" else None)(
        walk.tree().focused()), 10)
    walk.check(state, "focus returns to the line picker", bool(focused),
               f"focus is on {(walk.tree().focused() or tree.nodes[0]).label()}")

    # Another line, chosen through the entries' own action: the picker's value follows.
    walk.await_node("the line picker", role="push button", name="选择线路").act("Press")
    other = wait_for("the line menu again", lambda: next(
        (e for e in walk.tree().all(role="list item") if not e.has("selected")), None))
    chosen = None
    if any(action.lower() == "press" for action in other.actions()):
        other.act("Press")
        chosen = wait_for_quietly(lambda: (lambda n: n if n and n.description
                                           and other.name.startswith(n.description) else None)(
            walk.tree().find(role="push button", name="选择线路")), 10)
    else:
        key("Escape")
        wait_for("the menu to close", lambda: walk.tree().find(role="list item") is None)
    walk.check(state, "a line chosen by its Press action becomes the picker's value",
               bool(chosen), f"chose {other.name!r}, offering {other.actions()}")
    if chosen:
        walk.line = chosen.description
    return tree


def connecting(walk, state):
    # The authorisation answers late, so the phase stays while the page is read; nothing in
    # this step may wait long, or the answer ends the phase first. The next connect joins that
    # request and connects when it is answered.
    walk.service.control("/_sim/faults", {"path": "/v1/desktop/me/subscription",
                                          "delayMs": 15000})
    since = walk.events.mark()
    walk.press_by_key("push button", "连接专线")
    walk.await_status("正在连接")
    tree = walk.tree()
    walk.expect(state, tree, "push button", "正在连接…", enabled=False, focusable=False)
    walk.expect(state, tree, "push button", "取消", enabled=True, focusable=True)
    walk.expect(state, tree, "push button", "选择线路", enabled=False, focusable=False,
                description=walk.line)
    walk.press_by_key("push button", "取消")
    walk.await_status("尚未连接")
    walk.check(state, "the main button turning unavailable reaches the bus", any(
        kind in ("object:state-changed:sensitive", "object:state-changed:enabled")
        and detail == 0 and role == "push button" and name in ("连接专线", "正在连接…")
        for kind, detail, role, name, _ in walk.events.seen[since:]))
    return tree


def connected(walk, state):
    since = walk.events.mark()
    walk.press_by_key("push button", "连接专线")
    walk.await_status("已连接")
    walk.announcement(state, since, "已连接")
    tree = walk.tree()
    focus = tree.focused()
    walk.check(state, "the focus stays on the main button", focus is not None
               and focus.role == "push button" and focus.name == "断开连接",
               f"focus is on {focus.label() if focus else 'nothing'}")
    walk.expect(state, tree, "push button", "断开连接", enabled=True)
    walk.expect(state, tree, "push button", "选择线路", enabled=False, focusable=False,
                description=walk.line)
    walk.press_by_action(state, "push button", "断开连接",
                         lambda: walk.status(walk.tree()) == "尚未连接")
    walk.await_status("尚未连接")
    return tree


def failed(walk, state):
    walk.service.control("/_sim/faults", {"path": "/v1/desktop/me/subscription", "status": 403,
                                          "code": "entitlement_revoked"})
    since = walk.events.mark()
    walk.press_by_key("push button", "连接专线")
    walk.await_status("连接失败")
    tree = walk.tree()
    walk.announcement(state, since, "连接失败")
    # The failure's own words: the message the page shows under the card.
    messages = [n.name for n in tree.nodes if n.showing and n.role in ("alert", "notification")
                and n.name not in ("连接失败",) and len(n.name) > 4]
    walk.check(state, "the page shows the failure text", bool(messages))
    for text in messages[:1]:
        walk.announcement(state, since, text)
    walk.expect(state, tree, "push button", "重新连接", enabled=True)
    walk.expect(state, tree, "push button", "选择线路", enabled=True, description=walk.line)

    # A second message joins the first, and is read out as well.
    walk.service.control("/_sim/faults", {"path": "/v1/desktop/me/subscription", "status": 503,
                                          "code": "service_unavailable"})
    since = walk.events.mark()
    walk.press_by_key("push button", "刷新线路")
    joined = wait_for("the refresh's message", lambda: [
        n.name for n in walk.tree().nodes if n.showing and n.role in ("alert", "notification")
        and n.name not in messages and n.name != "连接失败" and len(n.name) > 4])
    walk.announcement(state, since, joined[0])
    return walk.tree()


def settings_status(walk, state):
    # The automatic release check, ten seconds after the start, is over before the page opens:
    # its result is then on the page as it comes in, not a change while it is shown.
    wait_for("the automatic release check",
             lambda: walk.service.served("/updates/linux/stable.json"))
    since = walk.events.mark()
    walk.open_page(state, "设置", "push button", "彻底退出客户端")
    # The automatic check has left its result on the page, which comes in without a word.
    walk.await_node("the page with the result", name="暂无发布版本。", roles=TEXT_ROLES)
    quiet_navigation(walk, state, since, "暂无发布版本。")
    # Free again once the automatic check, which may be running, has ended.
    walk.await_node("the update check", role="push button", name="检查更新")
    since = walk.events.mark()
    walk.press_by_key("push button", "检查更新")
    walk.announcement(state, since, "暂无发布版本。")
    tree = walk.tree()
    nav_selected(walk, state, tree, "设置")
    status = tree.find(name="暂无发布版本。", roles=TEXT_ROLES)
    walk.check(state, "the status message is in the tree", status is not None)
    walk.expect(state, tree, "push button", "检查更新", enabled=True)
    walk.expect(state, tree, "push button", "彻底退出客户端", enabled=True)
    return tree


def update_prompt(walk, state):
    # Newer than any version this client will have.
    walk.service.control("/_sim/manifest", {"enabled": True, "version": "99.0.0+1"})
    since = walk.events.mark()
    walk.press_by_key("push button", "检查更新")
    walk.await_node("the update prompt", role="push button", name="稍后")
    walk.announcement(state, since, "发现新版本 99.0.0+1。")
    tree = walk.tree()
    walk.expect(state, tree, "push button", "稍后", enabled=True, focusable=True)
    walk.expect(state, tree, "push button", "前往官网下载", enabled=True, focusable=True)
    walk.check(state, "the prompt is a dialog", tree.find(role="dialog") is not None)
    key("Escape")
    closed = wait_for_quietly(lambda: walk.tree().find(role="push button", name="稍后") is None,
                              10)
    walk.check(state, "Escape closes the prompt", closed)
    return tree


def narrow_window(walk, state):
    walk.x11.resize(walk.window, 460, 760)
    wait_for("the narrow rail", lambda: (lambda n: n and 0 < n.size[0] <= 64)(
        walk.tree().find(role="push button", name="设置")))
    tree = walk.tree()
    nav_selected(walk, state, tree, "设置")
    return tree


STATES = [
    ("signed out", signed_out),
    ("login form", login_form),
    ("signed in and idle", signed_in),
    ("line menu open", line_menu),
    ("connecting", connecting),
    ("connected", connected),
    ("failed", failed),
    ("settings with a status message", settings_status),
    ("update prompt", update_prompt),
    ("460-wide window", narrow_window),
]


def inner(args):
    walk = Walk(os.path.abspath(args.build_dir), args.dump)
    try:
        walk.start()
        return walk.run()
    except Unreachable as error:
        print(f"SETUP FAILED: {error}", flush=True)
        if walk.client is not None:
            print("client output:\n" + walk.client.tail(), flush=True)
        return 1
    finally:
        walk.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--dump", action="store_true", help="print the tree in every state")
    args = parser.parse_args()
    if os.environ.get(SESSION_MARK) != "1":
        return outer(args)
    return inner(args)


if __name__ == "__main__":
    sys.exit(main())
